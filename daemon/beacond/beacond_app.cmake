# beacond's commander, configuration cache, control receiver and program.
# Included from this folder's CMakeLists.txt.

add_library(beacond_app STATIC
  ${CMAKE_CURRENT_LIST_DIR}/cmd_config_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmd_control_receiver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commander.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commander_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commander_discovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commander_firmware.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commander_wireless.cpp
  ${CMAKE_CURRENT_LIST_DIR}/firmware_pass_phrase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/firmware_version.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lamp_connection_state_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lamp_discovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/beacond_program.cpp)
target_include_directories(beacond_app PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(beacond_app PUBLIC beacond_core beacond_codec daemon_common qx7_grpc
  platform_paths Threads::Threads)

add_executable(beacond ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(beacond PRIVATE beacond_app daemon_common)

if(BUILD_TESTING)
  include(${CMAKE_CURRENT_LIST_DIR}/tests/beacond_app_tests.cmake OPTIONAL)
  include(${CMAKE_CURRENT_LIST_DIR}/tests/beacond_update_tests.cmake OPTIONAL)
endif()
