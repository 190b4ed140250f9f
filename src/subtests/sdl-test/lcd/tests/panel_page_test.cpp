// The LCD test's page text: the jack prompt in jack mode, the question after.
#include "panel_app.h"

#include <gtest/gtest.h>

#include "board_tree.h"
#include "page_recorder.h"

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class PanelPage : public ::testing::Test {
 protected:
  void SetUp() override { page_.Attach(app_.m_printer); }

  // The page text of one frame.
  Lines Render() {
    page_.Clear();
    app_.RenderText();
    return page_.Lines();
  }

  // As the start-up does in jack mode.
  void EnterJackMode() {
    app_.m_pages.m_locked = true;
    app_.m_initialJackState = read_jack_state();
  }

  BoardTree tree_;
  GraphicsApp app_;
  PageRecorder page_;
};

const Lines kHead = {"LCD Test", "", "Stabilizing values", "", "Channel: left", ""};

Lines with(Lines lines, const Lines& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

const Lines kQuestion = {"Do you see a colored background on screen and hear some sound?", "",
                         "Select an option and push A button to confirm:", "Yes", "-> No"};

TEST_F(PanelPage, JackPromptUntilTheStateChanges) {
  struct Case {
    const char* name;
    const char* atStart;  // nullptr: no state file
    const char* prompt;
    const char* unchanged;  // reads as the state at start
    const char* changed;
  };
  const Case cases[] = {
      {"nothing plugged", "0", "Please remove a device from the audio jack and continue..", "0\n", "1"},
      {"something plugged", "1", "Please plug a device into the audio jack and continue..", "1", "0"},
      {"no state file", nullptr, "Please plug a device into the audio jack and continue..", "abc", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.atStart != nullptr) {
      tree_.write(kJackStatePath, c.atStart);
    } else {
      tree_.remove(kJackStatePath);
    }
    EnterJackMode();
    EXPECT_EQ(Render(), with(kHead, {c.prompt}));

    testing::internal::CaptureStderr();
    tree_.write(kJackStatePath, c.unchanged);
    EXPECT_EQ(Render(), with(kHead, {c.prompt}));
    testing::internal::GetCapturedStderr();

    // The frame that sees the change shows neither; the next one asks.
    tree_.write(kJackStatePath, c.changed);
    EXPECT_EQ(Render(), Lines(kHead.begin(), kHead.end() - 1));
    EXPECT_FALSE(app_.JackMode());
    tree_.write(kJackStatePath, c.atStart != nullptr ? c.atStart : "5");
    EXPECT_EQ(Render(), with(kHead, kQuestion));  // for good
  }
}

TEST_F(PanelPage, QuestionWithStatisticsChannelAndSelection) {
  app_.m_pages.m_stats.Restart();
  app_.m_audio.m_current = 1;
  app_.m_selection = true;
  const Lines lines = Render();
  ASSERT_EQ(lines.size(), kHead.size() + kQuestion.size());
  EXPECT_EQ(lines[0], "LCD Test");
  EXPECT_EQ(lines[2].rfind("Frame rendering:", 0), 0u) << lines[2];
  EXPECT_EQ(lines[4], "Channel: right");
  EXPECT_EQ(lines[lines.size() - 2], "-> Yes");
  EXPECT_EQ(lines.back(), "No");
  // The marker in the title colour, the chosen answer green, the other white.
  const auto rgb = [](SDL_Color c) { return std::vector<int>{c.r, c.g, c.b}; };
  EXPECT_EQ(rgb(page_.ColorOf("-> Yes")), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(rgb(page_.ColorOf("-> Yes", "Yes")), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(rgb(page_.ColorOf("No")), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(page_.blitter.quads.front().dest.x, 60);
  EXPECT_EQ(page_.blitter.quads.front().dest.y, 40);
  EXPECT_EQ(app_.m_pages.m_stats.m_count, 1);
}

}  // namespace
