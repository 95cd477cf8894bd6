# The hand-built recordings helper, shared by the tests and the benchmarks.
if(NOT TARGET qelvano_test_recording)
  add_library(qelvano_test_recording STATIC ${CMAKE_CURRENT_LIST_DIR}/recording.cpp)
  target_include_directories(qelvano_test_recording PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(qelvano_test_recording PUBLIC qelvano_format)
  target_compile_options(qelvano_test_recording PRIVATE ${QELVANO_WARNINGS})
endif()
