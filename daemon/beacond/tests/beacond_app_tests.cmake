# Tests of beacond's commander, configuration cache and control receiver.
# Included from ../beacond_app.cmake.
set(BEACOND_APP_TESTS ${CMAKE_CURRENT_LIST_DIR})

# beacond for whole-program tests that shorten its waits (timing_overrides.h);
# never installed, never built without the tests.
add_library(beacond_timing_overrides STATIC ${BEACOND_APP_TESTS}/timing_overrides.cpp)
target_include_directories(beacond_timing_overrides PUBLIC ${BEACOND_APP_TESTS})
target_link_libraries(beacond_timing_overrides PUBLIC daemon_common)
add_executable(beacond_timed ${BEACOND_APP_TESTS}/beacond_timed_main.cpp)
target_link_libraries(beacond_timed PRIVATE beacond_app beacond_timing_overrides)

add_gtest(beacond_app_unit_test
  SOURCES
    ${BEACOND_APP_TESTS}/firmware_version_test.cpp
    ${BEACOND_APP_TESTS}/lamp_discovery_test.cpp
  LIBS beacond_app daemon_test_support)

if(TARGET statehub_standin)
  # Against the statehub stand-in on a free local port, lamps on socket pairs.
  add_gtest(beacond_app_statehub_test
    SOURCES
      ${BEACOND_APP_TESTS}/cmd_config_reader_test.cpp
      ${BEACOND_APP_TESTS}/commander_commands_test.cpp
    LIBS beacond_app daemon_test_support statehub_standin
    TIMEOUT 120)
  target_include_directories(beacond_app_statehub_test PRIVATE ${BEACOND_APP_TESTS})

  # Listens on the lamp port, so in private namespaces of its own.
  add_gtest(beacond_commander_test
    SOURCES
      ${BEACOND_APP_TESTS}/commander_lifecycle_test.cpp
      ${CMAKE_SOURCE_DIR}/daemon/common/tests/support/isolated_main.cpp
    LIBS beacond_app beacond_timing_overrides daemon_test_support statehub_standin
    TIMEOUT 60)
endif()
