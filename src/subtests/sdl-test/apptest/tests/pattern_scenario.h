// Test support: the LCD and image tests end to end, picture by picture.
#pragma once

#include "app_scenario.h"
#include "patterns.h"

#include <string>
#include <vector>

// Each level change without the display driver writes one line: 300 of them
// take a picture from full brightness down and up again.
constexpr char kNoDriver[] = "cann't open device /dev/disp\n";
constexpr size_t kLinesPerPicture = 300;

class PatternScenario : public AppScenario {
 protected:
  // Waits until the ramp has brought the `n`th picture (from 1) to full
  // brightness: nothing moves after that until the next confirm.
  static bool Brightened(Program& program, int n) {
    return program.WaitFor([&] { return program.CountOut(kNoDriver) >= kLinesPerPicture * n; }, Seconds(120));
  }

  // The bars of pattern `index` at the middle of each bar.
  static void ExpectBars(const Picture& shot, int index) {
    ASSERT_TRUE(shot.ok());
    const std::vector<BarColor>& bars = pattern_bars(index);
    const int n = static_cast<int>(bars.size());
    for (int i = 0; i < n; ++i) {
      const SDL_Color c = shot.At((2 * i + 1) * s_width / (2 * n), s_height / 2);
      EXPECT_TRUE(near(c, static_cast<int>(bars[i].r * 255 + 0.5f), static_cast<int>(bars[i].g * 255 + 0.5f),
                       static_cast<int>(bars[i].b * 255 + 0.5f)))
          << "pattern " << index << " bar " << i << ": " << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
  }

  // Black behind the text: the title in white, the selected answer in green.
  static void ExpectQuestionPage(const Picture& shot) {
    ASSERT_TRUE(shot.ok());
    EXPECT_TRUE(near(shot.At(1200, 680), 0, 0, 0));
    EXPECT_GT(count_near(shot, {60, 40, 200, 40}, 255, 255, 255, 30), 20);
    EXPECT_GT(count_near(shot, {0, 0, s_width / 2, s_height}, 0, 255, 0, 30), 20);
  }

  // Confirms with the X key each time a picture is bright, up to the
  // question page (after the sixth).
  void StepToTheQuestion(Program& program, const std::string& title, const std::string& shots) {
    for (int index = 0; index < 5; ++index) {
      ASSERT_TRUE(Brightened(program, index + 1)) << program.Err();
      if (!shots.empty()) ExpectBars(Shot(shots + "_pattern_" + std::to_string(index)), index);
      ASSERT_TRUE(xvfb_.Keys(title, {"x"}));
    }
    ASSERT_TRUE(Brightened(program, 6)) << program.Err();
  }
};

