// The loop without a window (SDL's dummy video driver): answers, endings,
// echo lines and the result line.
#include "wq_subtest.h"

#include "board_tree.h"
#include "loop_harness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// update_loop only stores an atomic flag, which is what makes it callable here.
void on_sigint(int) { update_loop(); }

// Each test runs the loop on SDL's dummy driver with a font linked into its own board tree; the
// earlier SIGINT action comes back in TearDown.
class SubtestLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    install_test_font(tree_);
    // As the board tests do: SIGINT ends the loop through update_loop.
    struct sigaction action = {};
    action.sa_handler = on_sigint;
    // The old action is saved so TearDown can restore it for later tests.
    sigaction(SIGINT, &action, &old_sigint_);
  }
  void TearDown() override { sigaction(SIGINT, &old_sigint_, nullptr); }

  BoardTree tree_;
  struct sigaction old_sigint_ = {};
};

// One run of the loop: setup changes the screen after subtest_init, drive acts on another thread,
// then rc and the result line are checked.
struct Scenario {
  const char* name;
  std::function<void()> setup;  // after subtest_init, before the loop
  std::function<void(LoopDriver&)> drive;
  int rc;
  const char* result;  // nullptr: no result line
};

const char kSuccess[] = "Result: Success\n";
const char kFailed[] = "Result: Failed\n";

void yes_enabled() { subtest_enable_item(1); }

// Every scenario reinitialises and runs the loop to its end; rc is 0 only when the cursor ends on
// Yes (index 0), however the loop ended.
TEST_F(SubtestLoop, AnswersAndEndings) {
  const std::vector<Scenario> scenarios = {
      {"Yes disabled: Up stays on No", [] {}, keys({SDLK_UP, SDLK_RETURN}), -1, kFailed},
      {"Up then Return", yes_enabled, keys({SDLK_UP, SDLK_RETURN}), 0, kSuccess},
      {"Page Up then keypad Enter", yes_enabled, keys({SDLK_PAGEUP, SDLK_KP_ENTER}), 0, kSuccess},
      {"Up, Down, Return", yes_enabled, keys({SDLK_UP, SDLK_DOWN, SDLK_RETURN}), -1, kFailed},
      {"cursor mode off: keys do nothing until it is on",
       [] {
         // Up and Return are pressed while cursor mode is off; handle_key and handle_confirm both
         // ignore them then.
         yes_enabled();
         subtest_enable_cursor(0);
       },
       [](LoopDriver& d) {
         d.key(SDLK_UP);
         d.key(SDLK_RETURN);
         // Return did not end the loop because handle_confirm returns early while cursor mode is
         // off.
         d.expect_running();
         // Called on the driver thread; the loop reads the flag on each key, so the next Return
         // confirms No.
         subtest_enable_cursor(1);
         d.key(SDLK_RETURN);
       },
       -1, kFailed},
      {"cursor mode turned on by a worker, then Up and Return",
       [] {
         yes_enabled();
         subtest_enable_cursor(0);
       },
       [](LoopDriver& d) {
         // Turned on from the driver thread after the loop is already running.
         subtest_enable_cursor(1);
         d.key(SDLK_UP);
         d.key(SDLK_RETURN);
       },
       0, kSuccess},
      {"disabling Yes moves the cursor back to No", yes_enabled,
       [](LoopDriver& d) {
         d.key(SDLK_UP);
         // Disabling Yes also stores cursor 1, so the following Return confirms No.
         subtest_enable_item(0);
         d.key(SDLK_RETURN);
       },
       -1, kFailed},
      {"Escape with cancel off only logs", yes_enabled,
       [](LoopDriver& d) {
         d.key(SDLK_UP);
         d.key(SDLK_ESCAPE);
         d.expect_running();
         // The loop ends with the cursor still on Yes, so rc is 0 even though no Return was
         // pressed.
         update_loop();
       },
       0, kSuccess},
      {"Escape with cancel on ends with the current item",
       [] {
         yes_enabled();
         subtest_enable_cancel(1);
       }, keys({SDLK_UP, SDLK_ESCAPE}), 0, kSuccess},
      {"silent mode", [] {
         yes_enabled();
         subtest_silent_mode(1);
       }, keys({SDLK_UP, SDLK_RETURN}), 0, nullptr},
      {"SDL_QUIT through the event filter", yes_enabled,
       [](LoopDriver& d) {
         d.key(SDLK_UP);
         // `wait` is false: the event never reaches the event hook, so its count would never rise;
         // the loop still ends with the cursor on Yes.
         d.push(SDL_QUIT, 0, false);
       },
       0, kSuccess},
      {"SDL_QUIT without the event filter is ignored", [] { subtest_enable_event_filter(0); },
       [](LoopDriver& d) {
         // The filter was turned off before the loop started, so sdl_init installs none; the event
         // reaches the hook but does not end the loop.
         d.push(SDL_QUIT);
         d.expect_running();
         update_loop();
       },
       -1, kFailed},
      {"SIGINT from another thread", [] {},
       [](LoopDriver&) { kill(getpid(), SIGINT); }, -1, kFailed},
      {"update_loop before the loop runs", [] { update_loop(); }, [](LoopDriver&) {}, -1, kFailed},
      {"quit event pushed by the program", [] {},
       [](LoopDriver& d) { d.push(SUBTEST_EVENT_QUIT); }, -1, kFailed},
  };
  for (const auto& s : scenarios) {
    subtest_init("Scenario", nullptr, 0);
    // subtest_init resets the other flags but not cancel_enabled, so an earlier scenario's setting
    // would carry over.
    subtest_enable_cancel(0);  // kept across subtest_init
    s.setup();
    LoopOutcome out = run_loop(s.drive);
    EXPECT_EQ(out.rc, s.rc) << s.name;
    // Exactly one result line, or none in silent mode.
    EXPECT_EQ(count_of(out.err, "Result: "), s.result != nullptr ? 1 : 0) << s.name << out.err;
    if (s.result != nullptr) {
      // Preceded by a line end so only a whole result line matches.
      EXPECT_EQ(count_of(out.err, std::string("\n") + s.result), 1) << s.name;
    }
    // sdl_init writes its banner three times per run.
    EXPECT_EQ(count_of(out.err, "***subtest_loop\n"), 3) << s.name;
  }
}

// first_free_row is the status row plus one: 4 after a one-line title, 5 after a two-line one, and
// 4 in automatic mode whatever the title.
TEST_F(SubtestLoop, EchoLinesFollowTheLayout) {
  struct Case {
    const char* name;
    const char* title;
    const char* tips;
    bool automatic;
    bool cursor;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    int first_free_row;  // where the program's own rows start
  };
  const std::vector<Case> cases = {
      {"normal run", "UART Test", "Plug the tool", false, true,
       {"***1 UART Test\n", "*** Plug the tool\n", "*** =>\n*** No\n", "*** Yes\n",
        "*** [0000:00:00]\n"},
       {"***0 "},
       4},
      {"two-line title", "Line one\nline two", nullptr, false, false,
       {"***1 Line one\nline two\n"},
       {"*** =>", "*** Yes", "*** No"},
       5},
      {"automatic run", "Line one\nline two", nullptr, true, true,
       {"***0 Line one\nline two\n"},
       {"***1 "},
       4},
  };
  for (const auto& c : cases) {
    // sdl_init switches to automatic mode when this marker exists in the board tree.
    if (c.automatic) tree_.write("/mnt/UDISK/.startup", "");
    else tree_.remove("/mnt/UDISK/.startup");
    subtest_init(c.title, c.tips, 0);
    subtest_enable_cursor(c.cursor ? 1 : 0);
    LoopOutcome out = run_loop([](LoopDriver& d) {
      // Two frames so that at least one whole frame has been echoed before the loop ends.
      d.wait_frames(2);
      update_loop();
    });
    for (const auto& text : c.present) EXPECT_NE(out.err.find(text), std::string::npos) << c.name << ": " << text;
    for (const auto& text : c.absent) EXPECT_EQ(out.err.find(text), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(probe().custom_row.load(), c.first_free_row) << c.name;
  }
}

// The status keeps only its first line and at most 63 bytes of it; an empty first line shows
// nothing.
TEST_F(SubtestLoop, StatusShowsAtMost63BytesOfItsFirstLine) {
  const std::string long_status(100, 's');
  struct Case {
    std::string status;
    std::string shown;  // nothing shown when empty
  };
  const std::vector<Case> cases = {
      {long_status, "*** " + long_status.substr(0, 63) + "\n"},
      {"first line\nsecond line", "*** first line\n"},
      {"50% done", "*** 50% done\n"},
      {"\nhidden", ""},
  };
  for (const auto& c : cases) {
    subtest_init("Status", nullptr, 0);
    LoopOutcome out = run_loop([&](LoopDriver& d) {
      // Set from the driver thread; the copy and the draw both go through status_lock.
      subtest_update_status(c.status.c_str());
      d.wait_frames(2);
      update_loop();
    });
    if (!c.shown.empty()) {
      EXPECT_NE(out.err.find(c.shown), std::string::npos) << c.status;
    }
    // Checked in every case: no run ever shows 64 bytes of status.
    EXPECT_EQ(out.err.find("*** " + long_status.substr(0, 64)), std::string::npos);
    EXPECT_EQ(out.err.find("second line"), std::string::npos);
    EXPECT_EQ(out.err.find("hidden"), std::string::npos);
  }
}

// The dummy driver cannot create a window, so each resolution request logs a create error and the
// renderer stays null.
TEST_F(SubtestLoop, WindowRequestsWithoutGlGoOnWindowless) {
  subtest_init("No GL", nullptr, 0);
  // Asked before the loop runs: kept and posted once the loop takes events.
  subtest_change_resolution(720);
  LoopOutcome out = run_loop([](LoopDriver& d) {
    // 800 is posted as it is and handle_event ignores it, so only the 720 request prints "Running
    // on".
    d.push(SUBTEST_EVENT_RESOLUTION, 800);  // not a size the loop knows
    d.wait_frames(2);
    // 0 because the failed window creation leaves window_exists false.
    EXPECT_EQ(subtest_get_resolution(), 0);
    update_loop();
  });
  EXPECT_EQ(count_of(out.err, "Running on 1280x720\n"), 1) << out.err;
  EXPECT_EQ(count_of(out.err, "Running on "), 1);
  EXPECT_NE(out.err.find("[ERROR] SDL_CreateWindow().\n"), std::string::npos);
  EXPECT_EQ(count_of(out.err, "Result: Failed\n"), 1);
  EXPECT_EQ(out.rc, -1);
}

// When SDL or a font cannot be set up, subtest_loop returns -1 at once, prints no result line and
// leaves SDL uninitialised.
TEST_F(SubtestLoop, StartUpFailureEndsAtOnceWithoutResult) {
  struct Case {
    const char* name;
    std::function<void(const BoardTree&)> breakage;
    const char* error;
  };
  // The missing font comes last: a text module without an open font cannot
  // be ended, so a later loop in this process could not start.
  const std::vector<Case> cases = {
      {"no video driver", [](const BoardTree&) { setenv("SDL_VIDEODRIVER", "no-such-driver", 1); },
       "[ERROR] SDL_Init().\n"},
      {"no font",
       [](const BoardTree& tree) {
         setenv("SDL_VIDEODRIVER", "dummy", 1);
         tree.remove("/usr/local/fonts/default.ttf");
       },
       "[ERROR] sdl_printf_open().\n"},
  };
  for (const auto& c : cases) {
    // Changes the process environment; the next test's SetUp sets the video driver again.
    c.breakage(tree_);
    subtest_init("Broken", nullptr, 0);
    // subtest_loop runs directly here, without the harness, so standard error is captured locally.
    CapturedStderr err;
    EXPECT_EQ(subtest_loop(), -1) << c.name;
    const std::string text = err.text();
    EXPECT_NE(text.find(c.error), std::string::npos) << c.name;
    EXPECT_NE(text.find("error: SDL init failed!\n"), std::string::npos) << c.name;
    EXPECT_EQ(text.find("Result: "), std::string::npos) << c.name;
    EXPECT_EQ(SDL_WasInit(0), 0u) << c.name << ": SDL left initialised";
  }
}

}  // namespace
