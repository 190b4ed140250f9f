// Menu actions and test programs, with the test playing the menu program.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "captured_output.h"
#include "launcher.h"

namespace {

// A type-1 entry of a menu file.
std::string proc_item(const std::string& path, const std::string& more = "", bool enabled = true) {
  // Builds one enabled or disabled item whose callback runs the program at `path`; `more` is
  // pasted inside the "proc" object right after the path, so it must be empty or start with a
  // comma, as kPatterns does. Example: proc_item("/p", kPatterns) ends in `"path": "/p",
  // "success": "Result: Success", "failure": "Result: Failed"}}}`.
  return std::string(R"({"name": "test", "enabled": )") + (enabled ? "true" : "false") +
         R"(, "callback": {"type": 1, "proc": {"path": ")" + path + "\"" + more + "}}}";
}

// Wraps items in a menu with id 1; the caller puts the commas between items, and hotkeys default
// to an empty array.
std::string menu_json(const std::string& items, const std::string& hotkeys = "[]") {
  return R"({"name": "main", "menu-id": 1, "items": [)" + items + R"(], "hotkeys": )" + hotkeys + "}";
}

// Starts with a comma so it can be passed straight as proc_item's `more`, alone or after a params
// member.
const char kPatterns[] = R"(, "success": "Result: Success", "failure": "Result: Failed")";

class HandlerActions : public Launcher {
 protected:
  // Confirms the item at `cursor` and plays the menu program until the
  // program's two events have come.
  std::pair<HandlerEvent, HandlerEvent> confirm(menu_info* menu, int cursor) {
    // handle_confirm acts on the item under the cursor, so the cursor is set first; a started
    // program leaves the menu busy until finish_test has seen its result and exit events.
    menu->cursor = cursor;
    EXPECT_EQ(handle_confirm(menu), 1);
    EXPECT_EQ(menu->busy, 1);
    return finish_test(menu);
  }
};

// The expected results show the rule: the last line holding a pattern decides, a line holding both
// texts counts as a failure, no match or no patterns at all gives 0, and a final line without a
// line end still counts.
TEST_F(HandlerActions, ProgramOutputIsJudgedByTheLastMatchingLine) {
  struct Case {
    const char* name;
    std::string output;
    std::string patterns;
    int result;
  };
  const std::vector<Case> cases = {
      {"pass then fail", "echo 'Result: Success'; echo 'Result: Failed'", kPatterns, -1},
      {"fail then pass", "echo 'Result: Failed'; echo 'Result: Success'", kPatterns, 1},
      {"both on one line", "echo 'Result: Success, Result: Failed'", kPatterns, -1},
      {"neither", "echo 'loading'; echo", kPatterns, 0},
      // Log lines of the program share the pipe with its result line.
      {"log lines that only look alike", "echo 'uart init success'; echo 'fail-safe mode off'", kPatterns, 0},
      {"no texts to look for", "echo 'Result: Success'", "", 0},
      {"last line without a line end", "echo 'Result: Failed'; printf 'Result: Success'", kPatterns, 1},
  };
  std::string items;
  for (size_t i = 0; i < cases.size(); ++i) {
    // One script per case, so item i of the menu runs case i.
    const std::string path = script("judge" + std::to_string(i), cases[i].output + "\n");
    // Odd cases also ask for the menu to be hidden while the program runs, which show_menu shows
    // below.
    const std::string hide = i % 2 ? R"(, "hide-menu": true)" : "";
    items += (i ? "," : "") + proc_item(path, cases[i].patterns + hide);
  }
  menu_info* menu = load_menu(menu_json(items));
  ASSERT_NE(menu, nullptr);

  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    callback_block* block = &menu->items[i].block;
    // A value no judging yields, so reading 0 right after confirm proves the old result is cleared
    // before the program reports.
    block->result = 7;
    CapturedStderr quiet;
    menu->cursor = static_cast<int>(i);
    ASSERT_EQ(handle_confirm(menu), 1);
    EXPECT_EQ(menu->busy, 1);
    EXPECT_EQ(menu->show_menu, i % 2 ? 0 : 1);
    EXPECT_EQ(block->result, 0);
    // finish_test plays the menu program and returns the result event and then the exit event.
    const auto [result, exit] = finish_test(menu);
    EXPECT_EQ(result.code, cases[i].result);
    EXPECT_EQ(result.data1, block);
    EXPECT_EQ(exit.code, cases[i].result);
    // A program that ran gives its exit event a non-null data1, unlike the disabled and
    // unstartable cases, whose exit data1 is null.
    EXPECT_NE(exit.data1, nullptr);
    // The exit event follows the result by at least 300 ms.
    EXPECT_GE(exit.at - result.at, 300u);
  }
}

// The sample menu judges by whole result lines: a program's own log lines
// share the pipe and may say "success" or "failure" on their way.
TEST_F(HandlerActions, SampleMenuJudgesByTheWholeResultLine) {
  std::ifstream file(SAMPLE_MENUS_DIR "/main.json");
  std::stringstream text;
  text << file.rdbuf();
  // The shipped sample menu, read whole as one text.
  menu_info* menu = load_menu(text.str());
  ASSERT_NE(menu, nullptr);
  int programs = 0;
  for (int i = 0; i < menu->item_count; ++i) {
    const callback_block& block = menu->items[i].block;
    // Only program items carry the result patterns; `programs` must end above zero so the checks
    // really ran.
    if (menu->items[i].callback_type != CALLBACK_PROC) continue;
    ++programs;
    EXPECT_STREQ(block.success, "Result: Success") << i;
    EXPECT_STREQ(block.failure, "Result: Failed") << i;
  }
  EXPECT_GT(programs, 0);

  struct Case {
    const char* output;
    int result;
  };
  // The words "success" and "failure" appear here only inside log lines; just the exact result
  // lines change the outcome, and the third output, with neither, gives 0.
  for (const Case& c : {Case{"echo 'uart: loopback success'; echo 'Result: Failed'", -1},
                        Case{"echo 'no failure so far'; echo 'Result: Success'", 1},
                        Case{"echo 'open /dev/ttyS1: success'; echo 'fifo failure count 0'", 0}}) {
    SCOPED_TRACE(c.output);
    // Item 0 is pointed at a fresh script each round, while its patterns stay those read from the
    // sample file.
    replace_program(&menu->items[0].block, script("sample.sh", std::string(c.output) + "\n"));
    CapturedStderr quiet;
    EXPECT_EQ(confirm(menu, 0).first.code, c.result);
  }
}

TEST_F(HandlerActions, CommandIsThePathThenOneSpaceAndTheParams) {
  // The script passes only when its argument count and joined arguments equal EXPECTED; otherwise
  // it prints both after "Result: Failed".
  const char check[] = R"(if [ "$#:$*" = "$EXPECTED" ]; then echo 'Result: Success'; else echo "Result: Failed $#:$*"; fi)";
  const std::string plain = script("args.sh", check);
  // A program path full of percent signs, to check that path and params reach the program as
  // written.
  const std::string percent = script("run%s%n%d.sh", check);
  struct Case {
    std::string path;
    std::string params;  // JSON member, or none
    const char* expected;
  };
  // Two spaces between "one" and "two" still give two arguments, and without params the program
  // gets no arguments at all, not one empty one.
  const std::vector<Case> cases = {
      {plain, R"(, "params": "one  two")", "2:one two"},
      {plain, "", "0:"},
      {percent, "", "0:"},
      {percent, R"(, "params": "%s %n")", "2:%s %n"},
  };
  std::string items;
  for (size_t i = 0; i < cases.size(); ++i) items += (i ? "," : "") + proc_item(cases[i].path, cases[i].params + kPatterns);
  menu_info* menu = load_menu(menu_json(items));
  ASSERT_NE(menu, nullptr);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path + " " + cases[i].params);
    // The script reads EXPECTED, so it must be in the environment the program inherits.
    setenv("EXPECTED", cases[i].expected, 1);
    CapturedStderr err;
    // The captured log is printed when a case fails.
    EXPECT_EQ(confirm(menu, static_cast<int>(i)).first.code, 1) << err.text();
  }
  // Removed so later tests do not inherit it.
  unsetenv("EXPECTED");
}

TEST_F(HandlerActions, EnvironmentEntryOutlivesTheMenus) {
  const std::string path =
      script("env.sh", R"([ "$WQH_TEST_VALUE" = "two words" ] && echo 'Result: Success')" "\n");
  // Item 0 sets a variable whose value holds a space; item 1 has an entry without '=', which the
  // handler only logs.
  menu_info* menu = load_menu(menu_json(proc_item(path, std::string(R"(, "env": "WQH_TEST_VALUE=two words")") + kPatterns) +
                                        "," + proc_item(path, std::string(R"(, "env": "NO_VALUE")") + kPatterns)));
  ASSERT_NE(menu, nullptr);
  {
    CapturedStderr quiet;
    EXPECT_EQ(confirm(menu, 0).first.code, 1);
  }
  {
    CapturedStderr err;
    EXPECT_EQ(confirm(menu, 1).first.code, 1);  // still set; the bad entry changes nothing
    EXPECT_NE(err.text().find("invalid env: NO_VALUE\n"), std::string::npos) << err.text();
  }
  // Even after the handler is stopped and every menu released, the variable stays in this
  // process's environment.
  stop_handler();
  release_all_menus();
  ASSERT_NE(getenv("WQH_TEST_VALUE"), nullptr);
  EXPECT_STREQ(getenv("WQH_TEST_VALUE"), "two words");
  // Removed so later tests start without it.
  unsetenv("WQH_TEST_VALUE");
}

// The item under the cursor decides, also for a hotkey that runs a program
// of its own.
TEST_F(HandlerActions, DisabledItemReportsNoResultWithoutStartingAnything) {
  // The script touches this file, so its absence at the end proves the script never started.
  const std::string started = tree_.path("/started");
  const std::string path = script("mark.sh", "touch " + started + "\necho 'Result: Success'\n");
  // The only item is disabled; the hotkey 1048576 is the keyboard A pressed below, and it runs the
  // same script from its own block.
  menu_info* menu = load_menu(menu_json(proc_item(path, kPatterns, false),
                                        R"([{"hotkey-id": 1048576, "callback": {"type": 1, "proc": {"path": ")" +
                                            path + R"(", "success": "Result: Success"}}}])"));
  ASSERT_NE(menu, nullptr);
  // Registers the menu's hotkeys so the key press below reaches them.
  hotkeys_init(menu);
  CapturedStderr quiet;
  for (const bool hotkey : {false, true}) {
    SCOPED_TRACE(hotkey ? "hotkey" : "confirm");
    if (hotkey) {
      // The press matches the hotkey and is swallowed, so key_down returns false.
      EXPECT_FALSE(key_down(SDL_SCANCODE_A));
      key_up(SDL_SCANCODE_A);
    } else {
      EXPECT_EQ(handle_confirm(menu), 1);
    }
    EXPECT_EQ(menu->busy, 1);
    const auto [result, exit] = finish_test(menu);
    // Nothing ran: the result is 0, and the exit event's null data1 says no process existed.
    EXPECT_EQ(result.code, 0);
    // A hotkey reports through its own block, not through the item under the cursor.
    EXPECT_EQ(result.data1, hotkey ? &menu->hotkeys[0].block : &menu->items[0].block);
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(exit.data1, nullptr);
    EXPECT_GE(exit.at - result.at, 300u);
  }
  EXPECT_FALSE(tree_.exists("/started"));
}

TEST_F(HandlerActions, HotkeyProgramNeedsAValidCursorUnlessTheMenuHasNoItems) {
  const std::string path = script("pass.sh", "echo 'Result: Success'\n");
  const std::string hotkeys =
      R"([{"hotkey-id": 1048576, "callback": {"type": 1, "proc": {"path": ")" + path + R"(", "success": "Result: Success"}}}])";
  // A menu with hotkeys but no items: here the hotkey program runs whatever the cursor holds.
  menu_info* bare = load_menu(menu_json("", hotkeys));
  ASSERT_NE(bare, nullptr);
  {
    CapturedStderr quiet;
    hotkeys_init(bare);
    key_down(SDL_SCANCODE_A);
    key_up(SDL_SCANCODE_A);
    const auto [result, exit] = finish_test(bare);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.data1, &bare->hotkeys[0].block);
  }

  menu_info* menu = load_menu(menu_json(proc_item(path, kPatterns), hotkeys));
  ASSERT_NE(menu, nullptr);
  hotkeys_init(menu);
  // With one item, -1, 1 and 100 all lie outside it.
  for (int cursor : {-1, 1, 100}) {
    SCOPED_TRACE(cursor);
    menu->cursor = cursor;
    CapturedStderr err;
    key_down(SDL_SCANCODE_A);
    key_up(SDL_SCANCODE_A);
    // Each refusal returns 0 or null, leaves busy at 0 and posts no event.
    EXPECT_EQ(handle_confirm(menu), 0);
    EXPECT_EQ(run_proc(menu, &menu->items[0].block), nullptr);
    EXPECT_EQ(menu->busy, 0);
    EXPECT_TRUE(events_within(100).empty());
    // Across the hotkey, handle_confirm and run_proc, exactly one hotkey line and two cursor lines
    // are logged.
    EXPECT_EQ(err.text(), "hotkey_proc_real: hotkey_id=1048576\nthe menu cursor is incorrect!!!\n"
                          "the menu cursor is incorrect!!!\n");
  }
}

TEST_F(HandlerActions, ConfirmActsByCallbackType) {
  // The startup file's folder must exist for item 2's setup_auto_startup to write it.
  tree_.make_parents(HANDLER_STARTUP_FILE);
  const std::string pass = script("pass.sh", "echo 'Result: Success'\n");
  // Items by index: 0 jumps to menu 5, 1 runs a program, 2 calls a function, 3 names a menu, 4 has
  // an unknown type, 5 is a program without a path, 6 a function without a name.
  menu_info* menu = load_menu(menu_json(
      R"({"name": "to five", "callback": {"type": 0, "menu-id": 5}},)" + proc_item(pass, kPatterns) +
      R"(,{"name": "auto", "callback": {"type": 2, "func": {"name": "setup_auto_startup"}}},
         {"name": "settings", "callback": {"type": 3, "name": "settings"}},
         {"name": "strange", "callback": {"type": 7}},
         {"name": "no path", "callback": {"type": 1, "proc": {"success": "Result: Success"}}},
         {"name": "no function", "callback": {"type": 2, "func": {}}})"));
  ASSERT_NE(menu, nullptr);

  struct Case {
    int cursor;
    std::vector<int> events;  // handler event types that follow, in order
    const char* log;          // after "[cursor]handle confirm\n"
  };
  // Item 1 is left out because its program makes the menu busy; it is checked after the loop.
  const std::vector<Case> cases = {
      {0, {HANDLER_EVENT_GOTO_MENU}, ""},
      {2, {}, "write startup file: success.\n"},
      {3, {HANDLER_EVENT_GOTO_MENU}, ""},
      {4, {}, ""},
      {5, {}, "Nothing to do.\n"},
      {6, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cursor);
    menu->cursor = c.cursor;
    CapturedStderr err;
    EXPECT_EQ(handle_confirm(menu), 1);
    std::vector<int> types;
    for (const HandlerEvent& e : events_within(200)) {
      types.push_back(static_cast<int>(e.type));
      // A type-0 jump carries its menu id and a null data1; a type-3 one carries -1 and the menu's
      // name.
      EXPECT_EQ(e.code, c.cursor == 0 ? 5 : -1);
      EXPECT_STREQ(static_cast<const char*>(e.data1), c.cursor == 0 ? nullptr : "settings");
    }
    EXPECT_EQ(types, c.events);
    // Every confirm first logs its cursor in brackets.
    EXPECT_EQ(err.text(), "[" + std::to_string(c.cursor) + "]handle confirm\n" + c.log);
    // None of these callbacks leaves the menu busy.
    EXPECT_EQ(menu->busy, 0);
  }
  EXPECT_TRUE(tree_.exists(HANDLER_STARTUP_FILE));

  CapturedStderr quiet;
  EXPECT_EQ(confirm(menu, 1).first.code, 1);

  CapturedStderr err;
  // Cursors just outside the items, a null menu and a cancel all return 0, log nothing and post no
  // event.
  for (int cursor : {-1, menu->item_count}) {
    menu->cursor = cursor;
    EXPECT_EQ(handle_confirm(menu), 0);
  }
  EXPECT_EQ(handle_confirm(nullptr), 0);
  EXPECT_EQ(handle_cancel(menu), 0);
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(events_within(100).empty());
}

// The lowest descriptor number not in use: with the limit there, no new
// descriptor can be had.
int lowest_free_fd() {
  // dup hands out the lowest free number, and closing it frees that number again.
  const int fd = dup(STDIN_FILENO);
  close(fd);
  return fd;
}

// A program that cannot even be started (here: no descriptor left for its
// pipes) must not leave the menu busy for ever.
TEST_F(HandlerActions, ProgramThatCannotStartEndsLikeADisabledOne) {
  const std::string pass = script("pass.sh", "echo 'Result: Success'\n");
  menu_info* menu = load_menu(menu_json(proc_item(pass, kPatterns) + "," + proc_item("/no/such/program", kPatterns)));
  ASSERT_NE(menu, nullptr);
  CapturedStderr err;

  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  // The soft limit equals the lowest free number, so no further descriptor can open and creating
  // the program's pipes fails.
  tight.rlim_cur = static_cast<rlim_t>(lowest_free_fd());
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  menu->cursor = 0;
  const int confirmed = handle_confirm(menu);
  // Restored at once, so finish_test and the later runs have descriptors again.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(confirmed, 1);
  EXPECT_EQ(menu->busy, 1);
  const auto refused = finish_test(menu);
  // Ends as a disabled item does: result 0 from the item's block and an exit event with null
  // data1.
  EXPECT_EQ(refused.first.code, 0);
  EXPECT_EQ(refused.first.data1, &menu->items[0].block);
  EXPECT_EQ(refused.second.data1, nullptr);
  EXPECT_NE(err.text().find("create process for command '" + pass + "' failed"), std::string::npos) << err.text();

  // With descriptors again it runs; a missing program runs too and ends 127.
  EXPECT_EQ(confirm(menu, 0).first.code, 1);
  // Item 1 names a program that does not exist: its result is 0, yet its exit data1 is non-null
  // because a process was made.
  const auto missing = confirm(menu, 1);
  EXPECT_EQ(missing.first.code, 0);
  EXPECT_NE(missing.second.data1, nullptr);
}

// kill with signal 0 fails with ESRCH only once no such process exists, so a child that has ended
// but not been waited for still counts as not reaped.
bool reaped(pid_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

// Three programs listed; removing them out of order ends and reaps each one
// in turn and leaves the others running, and nothing is left for the end.
TEST_F(HandlerActions, ProgramsAreRemovedInAnyOrder) {
  const std::string slow = script("slow.sh", "exec sleep 60\n");
  menu_info* menu = load_menu(menu_json(proc_item(slow, kPatterns)));
  ASSERT_NE(menu, nullptr);
  // Two removal orders, each removing the middle handle first.
  for (const std::vector<int>& order : {std::vector<int>{1, 0, 2}, std::vector<int>{1, 2, 0}}) {
    SCOPED_TRACE(::testing::PrintToString(order));
    CapturedStderr err;
    std::vector<wq_process*> handles;
    std::vector<pid_t> pids;
    for (int i = 0; i < 3; ++i) {
      // All three handles run the same item, each with a child of its own.
      handles.push_back(run_proc(menu, &menu->items[0].block));
      ASSERT_NE(handles.back(), nullptr);
      pids.push_back(wq_process_get_child_pid(handles.back()));
    }
    std::vector<bool> removed(3, false);
    for (int i : order) {
      remove_proc(handles[i]);
      removed[i] = true;
      // After each removal exactly the handles removed so far are gone.
      for (int j = 0; j < 3; ++j) EXPECT_EQ(reaped(pids[j]), removed[j]) << "after " << i << ": " << j;
    }
    // The list is empty by now, and the restart's log is expected to say "destory procs failed".
    restart_handler();
    EXPECT_NE(err.text().find("destory procs failed\n"), std::string::npos) << err.text();
  }
}

TEST_F(HandlerActions, ProgramsAreRemovedOnlyWhenListed) {
  const std::string slow = script("slow.sh", "touch " + tree_.path("/running") + "\nexec sleep 60\n");
  menu_info* menu = load_menu(menu_json(proc_item(slow, kPatterns)));
  ASSERT_NE(menu, nullptr);
  CapturedStderr quiet;

  // Made directly, so the handler never listed it.
  wq_process* own = wq_process_create("sleep 60", nullptr, nullptr);
  ASSERT_NE(own, nullptr);
  // remove_proc leaves a handle it did not list running, and a null handle does nothing.
  remove_proc(own);
  remove_proc(nullptr);
  EXPECT_EQ(wq_process_is_running(own), 1);  // not the handler's to end
  // Ended and freed here, since the handler does not end it.
  kill(wq_process_get_child_pid(own), SIGKILL);
  wq_process_destroy(own);

  // handler_destroy ends what still runs; the program's events still come,
  // and the menu program's late remove_proc finds nothing to do.
  wq_process* handle = run_proc(menu, &menu->items[0].block);
  ASSERT_NE(handle, nullptr);
  // Running its own code, past the signal set-up it inherited.
  for (int i = 0; i < 1000 && !tree_.exists("/running"); ++i) SDL_Delay(10);
  const Uint32 start = SDL_GetTicks();
  stop_handler();
  // stop_handler ends the 60 s sleep well before it would run out.
  EXPECT_LT(SDL_GetTicks() - start, 10000u);
  const auto ended = finish_test(menu);
  EXPECT_EQ(ended.first.code, 0);
  // The exit event still arrives and names the handle run_proc returned.
  EXPECT_EQ(ended.second.data1, handle);
}

}  // namespace
