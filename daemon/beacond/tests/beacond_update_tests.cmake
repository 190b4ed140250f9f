# Tests of the wireless children updates, firmware transfers and the firmware
# pass phrase setting. Included from ../beacond_app.cmake.
add_gtest(beacond_pass_phrase_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/firmware_pass_phrase_test.cpp
  LIBS beacond_app board_tree daemon_test_support)

if(TARGET statehub_standin)
  # Lamps on socket pairs, the statehub stand-in on a free local port.
  add_gtest(beacond_update_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/commander_wireless_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/commander_firmware_test.cpp
    LIBS beacond_app board_tree daemon_test_support statehub_standin
    TIMEOUT 120)
  target_include_directories(beacond_update_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
