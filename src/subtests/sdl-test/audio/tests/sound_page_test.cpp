// The audio test's options, page text and jack message. Titles and questions
// come from the command line: they are drawn as they stand, never read as
// formats.
#include "sound_app.h"

#include <gtest/gtest.h>

#include "board_tree.h"
#include "captured_output.h"
#include "jack_output.h"
#include "page_recorder.h"

#include <getopt.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class SoundPage : public ::testing::Test {
 protected:
  void SetUp() override { page_.Attach(app_.m_printer); }
  void TearDown() override {
    GraphicsApp::s_name = "Audio Test";
    GraphicsApp::s_tips = "Do you hear some sound?";
  }

  Lines Render() {
    page_.Clear();
    app_.RenderText();
    return page_.Lines();
  }

  void Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "linekit_sound");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    optind = 0;  // a fresh scan
    app_.ParseOptions(static_cast<int>(args.size()), argv.data(), texts_);
  }

  BoardTree tree_;
  GraphicsApp app_;
  PageRecorder page_;
  std::string texts_[2];
};

const Lines kAnswers = {"", "Select an option and push A button to confirm:", "Yes", "-> No"};

TEST_F(SoundPage, DefaultPageAsksWithAnswers) {
  Lines expected = {"Audio Test", "", "Channel: left", "", "Do you hear some sound?"};
  expected.insert(expected.end(), kAnswers.begin(), kAnswers.end());
  EXPECT_EQ(Render(), expected);
  EXPECT_EQ(page_.ColorOf("-> No").r, 255);  // the marker in white
  app_.m_selection = true;
  app_.m_audio.m_current = 1;
  const Lines lines = Render();
  EXPECT_EQ(lines[2], "Channel: right");
  EXPECT_EQ(lines[lines.size() - 2], "-> Yes");
}

TEST_F(SoundPage, OptionTextsAreDrawnLiterally) {
  Parse({"-t", "100%s", "-x", "Level %d%% %n?"});
  EXPECT_STREQ(GraphicsApp::s_name, "100%s");
  EXPECT_STREQ(GraphicsApp::s_tips, "Level %d%% %n?");
  EXPECT_FALSE(app_.m_unattended);
  Lines expected = {"100%s", "", "Channel: left", "", "Level %d%% %n?"};
  expected.insert(expected.end(), kAnswers.begin(), kAnswers.end());
  EXPECT_EQ(Render(), expected);

  tree_.write("/mnt/UDISK/.startup", "");
  EXPECT_EQ(Render()[0], "100%s (Auto)");
  GraphicsApp::s_name = "Audio Test";
  EXPECT_EQ(Render()[0], "Audio Test (Auto)");
}

TEST_F(SoundPage, EmptyOrNoTitleLeavesItsLineBlank) {
  Parse({"-t", ""});
  Render();
  EXPECT_EQ(page_.blitter.quads.front().dest.y, 40 + 2 * PageRecorder::s_lineHeight);
  GraphicsApp::s_name = nullptr;
  GraphicsApp::s_tips = nullptr;
  const Lines lines = Render();
  EXPECT_EQ(page_.blitter.quads.front().dest.y, 40 + 2 * PageRecorder::s_lineHeight);
  EXPECT_EQ(lines[0], "Channel: left");
  EXPECT_EQ(lines[2], "");  // no question between the blank lines
  EXPECT_EQ(lines[4], "Select an option and push A button to confirm:");
}

TEST_F(SoundPage, UnattendedShowsTheTimeAndAsksNothing) {
  Parse({"-s"});
  EXPECT_TRUE(app_.m_unattended);
  EXPECT_FALSE(app_.m_input.m_answering);
  // 1 h 2 min 3 s since the start.
  app_.m_startTicks = SDL_GetTicks() - (3600 + 120 + 3) * 1000u;
  const Lines lines = Render();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Audio Test");
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(\[0001:02:0[3-9]\])"))) << lines[2];
  EXPECT_EQ(lines[3], "Channel: left");
  EXPECT_EQ(lines[5], "Do you hear some sound?");  // the question ends the page
}

// The jack is read every frame: a state file without a number is told once,
// not at every frame.
TEST_F(SoundPage, StateFileWithoutANumberIsToldOnce) {
  tree_.write(kJackStatePath, "plugged");
  CapturedStderr err;
  for (int frame = 0; frame < 3; ++frame) app_.CheckAndSetOutput();
  EXPECT_EQ(err.text(), "read /sys/class/switch/audio_jack/state file error\n");
}

}  // namespace
