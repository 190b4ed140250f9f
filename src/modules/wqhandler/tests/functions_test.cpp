// Named functions: lookup, USB port and power-switch checks, the mode shift
// in the misc partition and the auto start-up file.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

#include "captured_output.h"
#include "launcher.h"

namespace {

// The item's name and its function's name are the same text.
std::string func_item(const std::string& name) {
  return R"({"name": ")" + name + R"(", "callback": {"type": 2, "func": {"name": ")" + name + R"("}}})";
}

// Menu id 7; `more` goes in right after the id and must start with a comma.
std::string menu_json(const std::string& items, const std::string& more = "") {
  return R"({"name": "main", "menu-id": 7)" + more + R"(, "items": [)" + items + "]}";
}

class HandlerFunctions : public Launcher {};

TEST_F(HandlerFunctions, CallFuncTakesTheFirstListedNameThatPrefixesTheCall) {
  // setup_auto_startup writes into this folder, which must exist.
  tree_.make_parents(HANDLER_STARTUP_FILE);
  // The cursor lies past the one item: checks refuse, the mode shift finds a
  // test without result.
  menu_info* menu = load_menu(menu_json(R"({"name": "t", "callback": {"type": 1, "proc": {"path": "/bin/true"}}})"));
  ASSERT_NE(menu, nullptr);
  // The menu has one item, so cursor 1 lies outside it.
  menu->cursor = 1;
  const std::string cursor = "the menu cursor is incorrect!!!\n";
  const std::string passes = "Not all test pass\n";
  struct Case {
    const char* name;
    std::string log;  // before the failure line
    int result;
  };
  // A call name that goes on past a listed name (check_usb_port2_again, shift_modes) reaches that
  // function; an unlisted name like check_usb_port3, or one shorter than every listed name, such
  // as check_usb_port or the empty name, is not found.
  const std::vector<Case> cases = {
      {"check_usb_port1", cursor, 0},
      {"check_usb_port2_again", cursor, 0},
      {"check_power_switch", cursor, 0},
      {"shift_mode", passes, 0},
      {"shift_modes", passes, 0},
      {"setup_auto_startup", "write startup file: success.\n", 1},
      {"check_usb_port3", "", 0},
      {"check_usb_port", "", 0},
      {"check_power", "", 0},
      {"shift", "", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedStderr err;
    EXPECT_EQ(call_func(c.name, menu), c.result);
    // Functions that were found log something before failing, so a non-empty log marks a known
    // name.
    const bool known = !c.log.empty();
    std::string expected = c.log;
    // Every failed call ends its log with "call func <name> failed", plus ": function not found"
    // for an unknown name.
    if (c.result == 0) expected += std::string("call func ") + c.name + (known ? " failed\n" : " failed: function not found\n");
    EXPECT_EQ(err.text(), expected);
  }
  EXPECT_EQ(menu->busy, 0);
  // Refused checks leave the menu free and post nothing.
  EXPECT_TRUE(events_within(100).empty());

  // handler_destroy empties the list.
  stop_handler();
  CapturedStderr err;
  EXPECT_EQ(call_func("setup_auto_startup", menu), 0);
  EXPECT_EQ(err.text(), "call func setup_auto_startup failed: function not found\n");
}

TEST_F(HandlerFunctions, UsbCheckPassesAtOnceForAJoypadAlreadyInItsPort) {
  // Port 2 is plugged before the check starts.
  plug_port2();
  menu_info* menu = load_menu(menu_json(func_item("check_usb_port1") + "," + func_item("check_usb_port2")));
  ASSERT_NE(menu, nullptr);
  // Item 1 runs check_usb_port2.
  menu->cursor = 1;
  const Uint32 start = SDL_GetTicks();
  ASSERT_EQ(handle_confirm(menu), 1);
  EXPECT_EQ(menu->busy, 1);
  const auto [result, exit] = finish_test(menu);
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.data1, &menu->items[1].block);
  EXPECT_LT(result.at - start, 4000u);  // a first look, not the 5 s time-out
  EXPECT_EQ(exit.code, 1);
  // A function has no process, so its exit event carries a null data1.
  EXPECT_EQ(exit.data1, nullptr);
  EXPECT_GE(exit.at - result.at, 300u);

  // A cursor past both items, a negative one and a null menu are all refused with 0; only the two
  // bad cursors log, the null menu logs nothing.
  menu->cursor = 2;
  CapturedStderr err;
  EXPECT_EQ(check_usb_port2(menu), 0);
  menu->cursor = -1;
  EXPECT_EQ(check_usb_port1(menu), 0);
  EXPECT_EQ(check_usb_port1(nullptr), 0);
  EXPECT_EQ(err.text(), "the menu cursor is incorrect!!!\nthe menu cursor is incorrect!!!\n");
  EXPECT_EQ(menu->busy, 0);
}

// Port 1 stays empty and fails once after 5 s; port 2 is plugged while its
// check waits and passes.
TEST_F(HandlerFunctions, UsbChecksWaitFiveSecondsForTheirPort) {
  menu_info* menu = load_menu(menu_json(func_item("check_usb_port1") + "," + func_item("check_usb_port2")));
  ASSERT_NE(menu, nullptr);
  CapturedStderr err;
  const Uint32 start = SDL_GetTicks();
  menu->cursor = 0;
  // Both checks return 1 at once and wait in the background.
  ASSERT_EQ(check_usb_port1(menu), 1);
  menu->cursor = 1;
  ASSERT_EQ(check_usb_port2(menu), 1);
  // Nothing comes in the first 300 ms, while port 2 is still empty.
  EXPECT_TRUE(events_within(300).empty());
  plug_port2();

  std::vector<HandlerEvent> events;
  // Gathers up to three events, waiting at most 15 s for each.
  while (events.size() < 3) {
    auto e = next_event(15000);
    if (!e) break;
    events.push_back(*e);
  }
  ASSERT_EQ(events.size(), 3u);
  // Port 2 passes first with a result and an exit event; port 1 fails only after at least 5000 ms
  // and gets no exit event.
  EXPECT_EQ(events[0].type, static_cast<Uint32>(HANDLER_EVENT_RESULT));
  EXPECT_EQ(events[0].code, 1);
  EXPECT_EQ(events[0].data1, &menu->items[1].block);
  EXPECT_EQ(events[1].type, static_cast<Uint32>(HANDLER_EVENT_PROC_EXIT));
  EXPECT_EQ(events[1].code, 1);
  EXPECT_EQ(events[2].type, static_cast<Uint32>(HANDLER_EVENT_RESULT));
  EXPECT_EQ(events[2].code, -1);
  EXPECT_EQ(events[2].data1, &menu->items[0].block);
  EXPECT_GE(events[2].at - start, 5000u);
  EXPECT_TRUE(events_within(1000).empty());  // no exit event after a failure
  EXPECT_NE(err.text().find("usb port 1 failed.\n"), std::string::npos) << err.text();
}

TEST_F(HandlerFunctions, DestroyEndsAWaitingUsbCheck) {
  menu_info* menu = load_menu(menu_json(func_item("check_usb_port1")));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(check_usb_port1(menu), 1);
  // The thread names itself once it runs.
  for (int i = 0; i < 200 && !thread_running("check_usb_port"); ++i) SDL_Delay(10);
  EXPECT_TRUE(thread_running("check_usb_port"));
  const Uint32 start = SDL_GetTicks();
  stop_handler();
  // Stopping the handler ends the wait well before its 5 s time-out, and no result is posted.
  EXPECT_LT(SDL_GetTicks() - start, 4000u);
  EXPECT_FALSE(thread_running("check_usb_port"));
  EXPECT_TRUE(events_within(500).empty());
}

TEST_F(HandlerFunctions, PowerSwitchPassesWithAPressThatFollowsARelease) {
  menu_info* menu = load_menu(menu_json(func_item("check_power_switch")));
  ASSERT_NE(menu, nullptr);
  // Held before the check starts: neither the hold nor its release passes.
  EXPECT_TRUE(key_down(SDL_SCANCODE_POWER));
  ASSERT_EQ(handle_confirm(menu), 1);
  EXPECT_EQ(menu->busy, 1);
  // A repeat of the held key and its release both pass the filter but count for nothing in the
  // check.
  EXPECT_TRUE(key_down(SDL_SCANCODE_POWER, true));
  EXPECT_TRUE(key_up(SDL_SCANCODE_POWER));
  EXPECT_TRUE(send(key(SDL_KEYDOWN, SDL_SCANCODE_A)));  // other keys are no power key
  EXPECT_TRUE(send(key(SDL_KEYUP, SDL_SCANCODE_A)));
  EXPECT_TRUE(events_within(200).empty());

  // A fresh press after a release passes the check.
  EXPECT_TRUE(key_down(SDL_SCANCODE_POWER));
  const auto [result, exit] = finish_test(menu);
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.data1, &menu->items[0].block);
  EXPECT_EQ(exit.code, 1);
  EXPECT_EQ(exit.data1, nullptr);
  EXPECT_GE(exit.at - result.at, 300u);

  // The watch is gone: the next release and press pass nothing.
  EXPECT_TRUE(key_up(SDL_SCANCODE_POWER));
  EXPECT_TRUE(key_down(SDL_SCANCODE_POWER));
  EXPECT_TRUE(events_within(500).empty());

  // While watched, power key events were hidden from the navigation.
  std::vector<Uint32> power_stamps;
  // passed_ holds the events the filter let through; power key events seen while the watch was on
  // had their timestamp set to 0, which convert_to_key turns into no key, while every other key
  // kept its timestamp.
  for (const SDL_Event& e : passed_) {
    if (e.type != SDL_KEYDOWN && e.type != SDL_KEYUP) continue;
    if (e.key.keysym.scancode != SDL_SCANCODE_POWER) {
      EXPECT_NE(e.common.timestamp, 0u);
      continue;
    }
    power_stamps.push_back(e.common.timestamp);
    if (e.common.timestamp == 0) {
      EXPECT_EQ(convert_to_key(&e), 0);
    }
  }
  // Six power events: the press before the check, the repeat, release and press during it, and the
  // release and press after it.
  ASSERT_EQ(power_stamps.size(), 6u);
  EXPECT_NE(power_stamps[0], 0u);  // before the check
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(power_stamps[i], 0u) << i;
  EXPECT_NE(power_stamps[4], 0u);  // after it
  EXPECT_NE(power_stamps[5], 0u);
}

TEST_F(HandlerFunctions, DestroyRemovesThePowerSwitchWatch) {
  menu_info* menu = load_menu(menu_json(func_item("check_power_switch")));
  ASSERT_NE(menu, nullptr);
  // check_power_switch returns 1 for a menu and 0 for a null one.
  ASSERT_EQ(check_power_switch(menu), 1);
  EXPECT_EQ(check_power_switch(nullptr), 0);
  stop_handler();
  key_up(SDL_SCANCODE_POWER);
  key_down(SDL_SCANCODE_POWER);
  EXPECT_TRUE(events_within(500).empty());
  // Both power events passed with their timestamps, so the watch is gone after stop_handler.
  ASSERT_EQ(passed_.size(), 2u);
  EXPECT_NE(passed_[0].common.timestamp, 0u);
  EXPECT_NE(passed_[1].common.timestamp, 0u);
}

// The misc partition of a board tree: a device named in /proc/cmdline.
class HandlerMode : public HandlerFunctions {
 protected:
  void SetUp() override {
    HandlerFunctions::SetUp();
    // Names the misc partition's device, which the handler finds through /proc/cmdline.
    tree_.write("/proc/cmdline", "console=ttyS0 partitions=misc@mmcblk0p5:factory@mmcblk0p6\n");
    // 128 filler bytes, so the test sees exactly which bytes a write changes.
    tree_.write(kMisc, std::string(128, '\xAA'));
  }
  static constexpr char kMisc[] = "/dev/mmcblk0p5";
};

TEST_F(HandlerMode, ShiftWritesTheModeOnceEveryTestPassed) {
  // Items: 0 a program, 1 a function, 2 a named menu, 3 a menu jump; the shifted mode is
  // "boot-normal".
  menu_info* menu = load_menu(menu_json(
      R"({"name": "p", "callback": {"type": 1, "proc": {"path": "/bin/true"}}},
         {"name": "f", "callback": {"type": 2, "func": {"name": "check_usb_port1"}}},
         {"name": "m", "callback": {"type": 3, "name": "more"}},
         {"name": "j", "callback": {"type": 0, "menu-id": 3}})",
      R"(, "shifted": {"mode": "boot-normal"})"));
  ASSERT_NE(menu, nullptr);
  // Kept so they can be put back after the cases change them.
  char* const more = menu->items[2].block.name;
  char* const mode = menu->shifted_mode;
  struct Case {
    const char* name;
    int program, function;  // result words
    bool named_menu, has_mode, shift_block, has_misc;
    int returned;
    std::vector<int> codes;  // MODE_WRITTEN
    const char* log;
  };
  // A program or function whose result is not 1, or a named-menu item without a name, stops the
  // shift with "Not all test pass"; shift_block stops it silently; with no mode text it reports
  // -1; only the last case writes and reports 1. The jump item stops the shift in no case.
  const std::vector<Case> cases = {
      {"a program without result", 0, 1, true, true, false, true, 0, {}, "Not all test pass\n"},
      {"a failed function", 1, -1, true, true, false, true, 0, {}, "Not all test pass\n"},
      {"a menu jump without a name", 1, 1, false, true, false, true, 0, {}, "Not all test pass\n"},
      {"blocked", 1, 1, true, true, true, true, 0, {}, ""},
      {"no mode text", 1, 1, true, false, false, true, 0, {-1}, "write mode failed.\n"},
      {"every test passed", 1, 1, true, true, false, true, 1, {1}, "write mode success.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    menu->items[0].block.result = c.program;
    menu->items[1].block.result = c.function;
    menu->items[2].block.name = c.named_menu ? more : nullptr;
    menu->shifted_mode = c.has_mode ? mode : nullptr;
    menu->shift_block = c.shift_block;
    CapturedStderr err;
    EXPECT_EQ(shift_mode(menu), c.returned);
    std::vector<int> codes;
    for (const HandlerEvent& e : events_within(100)) {
      EXPECT_EQ(e.type, static_cast<Uint32>(HANDLER_EVENT_MODE_WRITTEN));
      codes.push_back(e.code);
    }
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(err.text(), c.log);
  }
  menu->items[2].block.name = more;
  menu->shifted_mode = mode;

  // Expected misc content: 32 zero bytes, the mode text at offset 32 zero-filled up to byte 96,
  // then the last 32 filler bytes untouched; "boot-normal" takes offsets 32 to 42.
  std::string block(96, '\0');
  memcpy(&block[32], "boot-normal", 11);
  EXPECT_EQ(tree_.read(kMisc), block + std::string(32, '\xAA'));
  char text[32] = {};
  // read_mode returns the text just written.
  EXPECT_EQ(read_mode(text, sizeof text), 1);
  EXPECT_STREQ(text, "boot-normal");

  // Without a misc partition the write fails and says so.
  tree_.write("/proc/cmdline", "console=ttyS0\n");
  CapturedStderr err;
  EXPECT_EQ(handle_mode_changed(menu), 0);
  EXPECT_NE(err.text().find("write mode failed.\n"), std::string::npos);
  const auto e = next_event(1000);
  ASSERT_TRUE(e.has_value());
  // The failed write is also posted as a MODE_WRITTEN event with code -1.
  EXPECT_EQ(e->code, -1);
}

// The shipped sample menu as the line goes through it: every item that has
// a result is run and passes, then the shift hotkey (keyboard Select and
// Start: Tab and Space in the test key map) writes the mode.
TEST_F(HandlerMode, SampleMenuShiftsOnceEveryItemPassed) {
  // Loads the sample menus from their directory.
  menu_info* menu = load_menus(SAMPLE_MENUS_DIR);
  ASSERT_NE(menu, nullptr);
  ASSERT_NE(menu->shifted_mode, nullptr);
  hotkeys_init(menu);
  // Both ports are plugged so the USB checks pass at their first look.
  plug_port1();
  plug_port2();
  const std::string pass = script("pass.sh", "echo 'Result: Success'\n");
  CapturedStderr err;
  for (int i = 0; i < menu->item_count; ++i) {
    menu_entry& item = menu->items[i];
    SCOPED_TRACE(item.name);
    // Every program item runs a script that passes.
    if (item.callback_type == CALLBACK_PROC) replace_program(&item.block, pass);
    if (item.callback_type != CALLBACK_PROC && item.callback_type != CALLBACK_FUNC) continue;
    menu->cursor = i;
    ASSERT_EQ(handle_confirm(menu), 1);
    // The power switch check passes only on a press that follows a release, so it gets one, and
    // the key is let go afterwards.
    const bool power = item.callback_type == CALLBACK_FUNC && strcmp(item.block.name, "check_power_switch") == 0;
    if (power) {
      key_up(SDL_SCANCODE_POWER);
      key_down(SDL_SCANCODE_POWER);
    }
    const auto [result, exit] = finish_test(menu);
    if (power) key_up(SDL_SCANCODE_POWER);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.data1, &item.block);
  }

  // Tab passes alone; Space completes the pair and is swallowed, and the shift runs.
  EXPECT_TRUE(key_down(SDL_SCANCODE_TAB));
  EXPECT_FALSE(key_down(SDL_SCANCODE_SPACE));
  key_up(SDL_SCANCODE_SPACE);
  key_up(SDL_SCANCODE_TAB);
  const auto written = next_event(1000);
  ASSERT_TRUE(written.has_value()) << err.text();
  EXPECT_EQ(written->type, static_cast<Uint32>(HANDLER_EVENT_MODE_WRITTEN));
  EXPECT_EQ(written->code, 1);
  char mode[32] = {};
  EXPECT_EQ(read_mode(mode, sizeof mode), 1);
  EXPECT_STREQ(mode, menu->shifted_mode);
  // The log shows that no test lacked a pass.
  EXPECT_EQ(err.text().find("Not all test pass"), std::string::npos) << err.text();
}

TEST_F(HandlerMode, ModeTextKeepsAtMostThirtyOneCharacters) {
  // Forty characters, more than the mode field keeps.
  const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  ASSERT_EQ(write_mode(forty.c_str()), 1);
  struct Case {
    int size;
    int returned;
    std::string text;
  };
  // A read keeps at most size minus one characters and never more than 31; size 1 gives an empty
  // text, while 0 or a negative size fails and leaves the buffer untouched. Example: size 8 gives
  // the first seven characters, "0123456".
  for (const Case& c : std::vector<Case>{{64, 1, forty.substr(0, 31)},
                                         {32, 1, forty.substr(0, 31)},
                                         {8, 1, forty.substr(0, 7)},
                                         {1, 1, ""},
                                         {0, 0, "untouched"},
                                         {-5, 0, "untouched"}}) {
    SCOPED_TRACE(c.size);
    char buffer[64] = "untouched";
    EXPECT_EQ(read_mode(buffer, c.size), c.returned);
    EXPECT_EQ(std::string(buffer), c.text);
  }
  // A null text is refused.
  EXPECT_EQ(write_mode(nullptr), 0);

  // Without the misc device both read and write fail, and the read leaves the buffer alone.
  tree_.remove(kMisc);
  CapturedStderr err;
  char buffer[16] = "untouched";
  EXPECT_EQ(read_mode(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(write_mode("x"), 0);
}

TEST_F(HandlerFunctions, AutoStartupTogglesTheStartupFile) {
  // The startup file's folder must exist for the write.
  tree_.make_parents(HANDLER_STARTUP_FILE);
  menu_info* menu = load_menu(menu_json(func_item("setup_auto_startup")));
  ASSERT_NE(menu, nullptr);
  struct Case {
    int menu_id, cursor;
    std::string text;
  };
  // The file holds the menu id and cursor as two decimal numbers split by one space; even the
  // extreme ints come back unchanged through get_auto_startup.
  for (const Case& c : std::vector<Case>{{7, 2, "7 2"}, {INT_MIN, INT_MAX, "-2147483648 2147483647"}}) {
    SCOPED_TRACE(c.text);
    menu->menu_id = c.menu_id;
    menu->cursor = c.cursor;
    CapturedStderr err;
    EXPECT_EQ(setup_auto_startup(menu), 1);
    EXPECT_EQ(tree_.read(HANDLER_STARTUP_FILE), c.text);
    int id = 0, cursor = 0;
    EXPECT_EQ(get_auto_startup(&id, &cursor), 1);
    EXPECT_EQ(id, c.menu_id);
    EXPECT_EQ(cursor, c.cursor);
    // The second call deletes the file it finds, so each call toggles it.
    EXPECT_EQ(setup_auto_startup(menu), 1);
    EXPECT_FALSE(tree_.exists(HANDLER_STARTUP_FILE));
    EXPECT_EQ(get_auto_startup(&id, &cursor), 0);
    EXPECT_EQ(err.text(), "write startup file: success.\ndelete startup file: success.\n");
  }

  CapturedStderr err;
  menu->cursor = -1;
  // With no file and cursor -1 the call logs a failed write and creates nothing.
  EXPECT_EQ(setup_auto_startup(menu), 0);
  EXPECT_FALSE(tree_.exists(HANDLER_STARTUP_FILE));
  // A folder at the file's path cannot be deleted, so this toggle logs a failed delete.
  tree_.write(HANDLER_STARTUP_FILE + std::string("/inside"), "");  // a folder that cannot go
  EXPECT_EQ(setup_auto_startup(menu), 0);
  // Without /mnt/UDISK the file's folder is gone and the write fails.
  tree_.remove("/mnt/UDISK");
  menu->cursor = 0;
  EXPECT_EQ(setup_auto_startup(menu), 0);
  // A null menu fails without a log line.
  EXPECT_EQ(setup_auto_startup(nullptr), 0);
  EXPECT_EQ(err.text(), "write startup file: failed.\ndelete startup file: failed.\nwrite startup file: failed.\n");
}

TEST_F(HandlerFunctions, StartupFileIsReadAsTwoNumbers) {
  struct Case {
    std::string text;
    int returned, id, cursor;
  };
  // Two whitespace-separated ints are needed; a missing or non-numeric number, one beyond int
  // range, or a second number past the read length all fail and leave id and cursor at 0.
  const std::vector<Case> cases = {
      {"12 3", 1, 12, 3},
      {" -4\t5\n", 1, -4, 5},
      {"12", 0, 0, 0},
      {"x 3", 0, 0, 0},
      {"12 y", 0, 0, 0},
      {"99999999999 1", 0, 0, 0},
      // The second number lies beyond what is read.
      {"8" + std::string(40, ' ') + "9", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tree_.write(HANDLER_STARTUP_FILE, c.text);
    int id = 0, cursor = 0;
    EXPECT_EQ(get_auto_startup(&id, &cursor), c.returned);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(cursor, c.cursor);
  }
  int id = 0;
  // Either output pointer being null fails.
  EXPECT_EQ(get_auto_startup(&id, nullptr), 0);
  EXPECT_EQ(get_auto_startup(nullptr, &id), 0);
  // A missing file fails too.
  tree_.remove(HANDLER_STARTUP_FILE);
  EXPECT_EQ(get_auto_startup(&id, &id), 0);
}

}  // namespace
