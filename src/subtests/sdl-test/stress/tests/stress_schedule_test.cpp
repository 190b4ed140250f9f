// The frame schedule run frame by frame, with the power key pressed at
// given frames.
#include "stress_schedule.h"

#include <gtest/gtest.h>

#include "stress_test.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using Starts = std::vector<std::pair<int, std::string>>;  // frame, stress-ng timeout

struct ScheduleRun {
  Starts starts;
  int dropped = 0;
  int sleeps = 0;
  int undrawn = 0;
  int lastDropped = 0;  // frame number, 0 for none
};

ScheduleRun run_frames(int frames, const std::vector<int>& powerKey) {
  StressSchedule schedule;
  ScheduleRun run;
  for (int frame = 1; frame <= frames; ++frame) {
    // Events come before the schedule in a frame.
    if (std::find(powerKey.begin(), powerKey.end(), frame) != powerKey.end()) schedule.continuous = true;
    const StressFrame f = stress_schedule_next(schedule);
    if (f.hog >= 0) run.starts.emplace_back(frame, hog_timeout(f.hog));
    if (!f.shown) {
      ++run.dropped;
      run.lastDropped = frame;
    }
    run.sleeps += f.sleep;
    run.undrawn += !f.draw;
    EXPECT_TRUE(f.shown || f.draw) << "a dropped frame is drawn all the same, frame " << frame;
  }
  return run;
}

struct ScheduleCase {
  const char* name;
  int frames;
  std::vector<int> powerKey;
  Starts starts;
  int dropped;
  int sleeps;
  int undrawn;
  int lastDropped;
};

TEST(StressSchedule, LoadStartsAndDroppedFrames) {
  const ScheduleCase cases[] = {
      {"first frame starts the 50-s load without a fan", 1, {}, {{1, "50s"}}, 0, 0, 1, 0},
      {"the first phase drops nothing", 3592, {}, {{1, "50s"}}, 0, 0, 1, 0},
      // Frame 3593 completes the phase and counts as the cycle's first frame.
      {"119 frames shown into the cycle", 3593 + 118, {}, {{1, "50s"}}, 0, 0, 1, 0},
      {"then 30 dropped with a sleep", 3593 + 148, {}, {{1, "50s"}}, 30, 30, 1, 3741},
      {"and one without", 3593 + 149, {}, {{1, "50s"}}, 31, 30, 1, 3742},
      {"the cycle starts again", 3593 + 149 + 119, {}, {{1, "50s"}}, 31, 30, 1, 3742},
      {"three whole cycles", 3592 + 3 * 150, {}, {{1, "50s"}}, 93, 90, 1, 4042},
      {"a 10-s burst every 1198 frames",
       3593 + 3 * 1198,
       {},
       {{1, "50s"}, {4790, "10s"}, {5988, "10s"}, {7186, "10s"}},
       // 3595 frames of the cycle: 23 whole cycles and 145 frames, the last 26 dropped.
       23 * 31 + 26,
       23 * 30 + 26,
       1,
       7187},
      {"power key before the first frame", 8000, {1}, {{1, "1209600s"}}, 0, 0, 0, 0},
      {"power key in the 50-s phase", 8000, {100}, {{1, "50s"}, {100, "1209600s"}}, 0, 0, 1, 0},
      // Frames 3712..3719 of the first pause were already dropped.
      {"power key in a pause", 8000, {3720}, {{1, "50s"}, {3720, "1209600s"}}, 8, 8, 1, 3719},
      {"power key pressed again changes nothing",
       8000,
       {5000, 5001, 7000},
       {{1, "50s"}, {4790, "10s"}, {5000, "1209600s"}},
       9 * 31 + 0,
       9 * 30,
       1,
       4942},
  };
  for (const ScheduleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ScheduleRun run = run_frames(c.frames, c.powerKey);
    EXPECT_EQ(run.starts, c.starts);
    EXPECT_EQ(run.dropped, c.dropped);
    EXPECT_EQ(run.sleeps, c.sleeps);
    EXPECT_EQ(run.undrawn, c.undrawn);
    EXPECT_EQ(run.lastDropped, c.lastDropped);
  }
}

}  // namespace
