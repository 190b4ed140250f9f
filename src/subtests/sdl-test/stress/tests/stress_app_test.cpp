// The application without a window: its events and its status sampling.
#include "stress_app.h"

#include <gtest/gtest.h>

#include "board_tree.h"
#include "captured_output.h"
#include "test_events.h"

#include <chrono>
#include <string>
#include <thread>

namespace {

// Builds a key_down event and changes only its type to a release, so the scancode and key code
// stay the same.
SDL_Event key_up(SDL_Scancode scancode, SDL_Keycode sym) {
  SDL_Event event = key_down(scancode, sym);
  event.type = SDL_KEYUP;
  return event;
}

TEST(StressAppEvents, PowerKeyAndOneResultLineHoweverManyWaysOut) {
  BoardTree tree;
  StressApp app;
  CapturedOutput output;
  // All in one frame: the power key, then Escape pressed and released, a
  // quit request and Escape again.
  const SDL_Event events[] = {
      key_down(SDL_SCANCODE_POWER, SDLK_POWER),   key_up(SDL_SCANCODE_POWER, SDLK_POWER),
      key_down(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE), key_up(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE),
      of_type(SDL_QUIT),                          key_down(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE),
  };
  for (const SDL_Event& event : events) app.HandleEvent(event);
  // Each key-down writes one line and each key-up another, while the quit request writes none.
  // Escape's first press writes the only result line; the later quit and Escape add no second one.
  EXPECT_EQ(output.text(), "298 main \n306 main \n298 main \nResult: Failed\n306 main \n298 main \n");
  // Escape ended the run, yet the power key handled before it still left the schedule continuous.
  EXPECT_TRUE(app.m_done);
  EXPECT_TRUE(app.m_schedule.continuous);
}

TEST(StressAppEvents, OnlyThePowerKeySwitchesToContinuous) {
  BoardTree tree;
  StressApp app;
  CapturedOutput output;
  // Scancode 102 is the power key, whatever its key code.
  for (const SDL_Event& event :
       {key_down(SDL_SCANCODE_F12, SDLK_F12), key_up(SDL_SCANCODE_POWER, 0), key_down(SDL_SCANCODE_X, SDLK_POWER)}) {
    app.HandleEvent(event);
  }
  // Other scancodes, even with the power key code, and a release of the power scancode leave the
  // schedule in variation.
  EXPECT_FALSE(app.m_schedule.continuous);
  app.HandleEvent(key_down(SDL_SCANCODE_POWER, 0));
  EXPECT_TRUE(app.m_schedule.continuous);
  EXPECT_FALSE(app.m_done);
  // Switching to continuous ends nothing and writes no result line.
  EXPECT_EQ(output.text().find("Result"), std::string::npos);
}

TEST(SystemStatusThread, SamplesWithTheCpuCountReadAtStart) {
  BoardTree tree;
  tree.write("/sys/devices/system/cpu/present", "0-1\n");
  StressApp app;
  // The count comes from the present file as read at construction: "0-1" gives 2.
  ASSERT_EQ(app.m_cpuCount, 2u);

  // A count that changes later must not reach past the arrays sized by it.
  tree.write("/sys/devices/system/cpu/present", "0-3\n");
  tree.write("/sys/class/thermal/thermal_zone0/temp", "51000\n");
  tree.write("/sys/kernel/debug/mali/utilization_gp_pp", "12\n");
  // Previous counters start at zero, so the first sample's share is busy over busy plus idle. The
  // total line gives (300 + 100) / 1000 = 0.4, and CPU k gives 10(k+1) / 100.
  std::string stat = "cpu  300 0 100 600 0 0 0 0 0 0\n";
  for (int cpu = 0; cpu < 4; ++cpu) {
    tree.write("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/cpuinfo_cur_freq",
               std::to_string(1000000 + cpu) + "\n");
    const int busy = 10 * (cpu + 1);
    stat += "cpu" + std::to_string(cpu) + " " + std::to_string(busy) + " 0 0 " + std::to_string(100 - busy) +
            " 0 0 0 0 0 0\n";
  }
  tree.write("/proc/stat", stat);

  SDL_Thread* thread = SDL_CreateThread(SystemStatusThread, "SystemStatusThread", &app);
  ASSERT_NE(thread, nullptr) << SDL_GetError();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Temperature stays 0 until a sample has read the file, so it marks that a pass ran. The
  // deadline keeps a stalled thread from hanging the test.
  while (app.m_temperature == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // StopSampling wakes the thread from its wait, so the join does not wait out the rest of the
  // second.
  app.StopSampling();
  int status = -1;
  SDL_WaitThread(thread, &status);
  EXPECT_EQ(status, 0);

  EXPECT_EQ(app.m_temperature, 51000);
  EXPECT_EQ(app.m_gpuUsage, 12);
  // Only CPUs 0 and 1 are read, matching the count taken at start, although the files now list
  // four.
  EXPECT_EQ(app.m_clocks[0], 1000000);
  EXPECT_EQ(app.m_clocks[1], 1000001);
  EXPECT_DOUBLE_EQ(app.m_loads[0], 0.4);
  EXPECT_DOUBLE_EQ(app.m_loads[1], 0.1);
  EXPECT_DOUBLE_EQ(app.m_loads[2], 0.2);
}

}  // namespace
