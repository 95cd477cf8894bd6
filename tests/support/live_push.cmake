# The live-input helper (pieces and pace of pushed streams, frame lists), shared by the
# tests, the benchmarks and the tools.
if(NOT TARGET qelvano_live_push)
  add_library(qelvano_live_push STATIC ${CMAKE_CURRENT_LIST_DIR}/live_push.cpp)
  target_include_directories(qelvano_live_push PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(qelvano_live_push PUBLIC qelvano_format)
  target_compile_options(qelvano_live_push PRIVATE ${QELVANO_WARNINGS})
endif()
