# The panel's Windows-endpoint link and level meters: the endpoint table (device/) and the meter
# and link logic (app/), a static library that the panel's program takes in, built for Windows
# as part of J62Pan and over winsim for the tests.
add_library(j62pan_endpoints STATIC
  ${CMAKE_CURRENT_LIST_DIR}/device/endpoint_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device/endpoint_main_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device/endpoint_guids.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/status_block_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/level_meters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/endpoint_link.cpp)
target_include_directories(j62pan_endpoints PUBLIC ${CMAKE_CURRENT_LIST_DIR}/device ${CMAKE_CURRENT_LIST_DIR}/app)
target_compile_options(j62pan_endpoints PRIVATE ${J62_WARNINGS})
if(J62_WINDOWS)
  target_compile_definitions(j62pan_endpoints PUBLIC _WIN32_WINNT=0x0601 UNICODE _UNICODE)
  target_link_libraries(j62pan_endpoints PUBLIC j62common j62devicelist ole32 user32 uuid)
else()
  target_link_libraries(j62pan_endpoints PUBLIC j62common j62devicelist winsim)
endif()
