# Build helpers shared by every folder.

# The warning set of our own code (library, tools, tests, benchmarks, fuzz targets), made
# errors unless QELVANO_WERROR is OFF (e.g. for a compiler newer than the ones we build with).
option(QELVANO_WERROR "Treat warnings in our own code as errors" ON)
set(QELVANO_WARNINGS -Wall -Wextra -Wnon-virtual-dtor $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
  $<$<BOOL:${QELVANO_WERROR}>:-Werror>)

# qelvano_component(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Declares the static library qelvano_NAME, which the shared library takes whole.
# DEPS are linked publicly (other components, imported targets); PRIVATE_DEPS only
# by this component (backend libraries such as X11 stay out of its users' view).
function(qelvano_component name)
  cmake_parse_arguments(C "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(qelvano_${name} STATIC ${C_SOURCES})
  target_include_directories(qelvano_${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
  target_compile_options(qelvano_${name} PRIVATE ${QELVANO_WARNINGS})
  target_compile_definitions(qelvano_${name} PUBLIC QELVANO_BUILDING)
  target_link_libraries(qelvano_${name} PUBLIC ${C_DEPS} PRIVATE ${C_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY QELVANO_COMPONENTS qelvano_${name})
endfunction()

# The one shared library: every component taken whole, exports limited by the
# version script.
function(qelvano_shared_library)
  get_property(components GLOBAL PROPERTY QELVANO_COMPONENTS)
  add_library(qelvano SHARED ${PROJECT_SOURCE_DIR}/api/library.cpp)
  target_include_directories(qelvano PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_options(qelvano PRIVATE ${QELVANO_WARNINGS})
  target_compile_definitions(qelvano PRIVATE QELVANO_BUILDING QELVANO_VERSION_STRING="${PROJECT_VERSION}")
  # Every archive whole, given as a link option so that components may also depend on
  # each other (CMake refuses one target linked both with and without WHOLE_ARCHIVE);
  # the plain link brings their usage requirements and external libraries.
  set(whole "LINKER:--whole-archive")
  foreach(c ${components})
    list(APPEND whole "$<TARGET_FILE:${c}>")
  endforeach()
  list(APPEND whole "LINKER:--no-whole-archive")
  target_link_options(qelvano PRIVATE ${whole})
  target_link_libraries(qelvano PRIVATE ${components})
  set(map ${PROJECT_SOURCE_DIR}/api/qelvano.map)
  target_link_options(qelvano PRIVATE "LINKER:--version-script=${map}")
  # clang's sanitizer runtimes are linked into programs only, so a sanitized shared
  # library has undefined references to them by design.
  if(NOT (QELVANO_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    target_link_options(qelvano PRIVATE "LINKER:--no-undefined")
  endif()
  set_target_properties(qelvano PROPERTIES
    LINK_DEPENDS ${map}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
endfunction()

# qelvano_test(NAME SOURCES ... [LIBS ...] [LABEL label] [TIMEOUT s] [FIXTURES f ...])
# A GoogleTest executable; its cases are discovered at test time, labelled, and run from
# the build tree's top (so generated content is at content/...). FIXTURES names the CTest
# fixtures (e.g. "content") whose set-up must have run first.
function(qelvano_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;FIXTURES" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(extra)
  if(T_FIXTURES)
    set(extra FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${QELVANO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT} ${extra}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()

# qelvano_bench(NAME SOURCES ... [LIBS ...]): a Google Benchmark program.
function(qelvano_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_compile_options(${name} PRIVATE ${QELVANO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
