#include "audio_test.h"

#include <gtest/gtest.h>

#include "board_tree.h"


#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Frame {
  int16_t left;
  int16_t right;
};

// Writes a stereo 16-bit wave file of `frames` frames, every sample `value`,
// at a board path.
void write_wave(const BoardTree& tree, const std::string& boardPath, int frames, int16_t value) {
  tree.make_parents(boardPath);
  std::ofstream out(tree.path(boardPath), std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t data = static_cast<uint32_t>(frames) * 4;
  out.write("RIFF", 4);
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(2);
  u32(48000);
  u32(48000 * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(data);
  for (int i = 0; i < frames * 2; ++i) out.write(reinterpret_cast<const char*>(&value), 2);
}

// The disk audio driver writes what the mixer plays into a file, faster than
// real time.
class Player : public ::testing::Test {
 protected:
  void SetUp() override {
    output_ = tree_.path("/out.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", output_.c_str(), 1);
    // A millisecond a buffer: far faster than real time, and the silence
    // played while a test waits stays small.
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  }
  void TearDown() override { SDL_Quit(); }

  // Waits for redraw events of `player`; returns how many came (up to `count`).
  int WaitRedraws(const AudioTest& player, int count, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int seen = 0;
    while (seen < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      SDL_Event e;
      if (!SDL_WaitEventTimeout(&e, static_cast<int>(left.count()))) break;
      if (e.type != player.m_redrawEvent.type) continue;
      EXPECT_EQ(e.user.code, static_cast<Sint32>(0xcafedeca));
      EXPECT_EQ(e.user.data1, &player);
      EXPECT_EQ(e.user.data2, &player);
      ++seen;
    }
    return seen;
  }

  // What the device played (read after the player closed it).
  // Read in one piece: the file holds megabytes of silence, and byte by byte
  // under the sanitizers that alone can outlast the test's timeout.
  std::vector<Frame> Played() const {
    std::ifstream in(output_, std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    std::vector<Frame> frames(size > 0 ? static_cast<size_t>(size) / sizeof(Frame) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(frames.data()), static_cast<std::streamsize>(frames.size() * sizeof(Frame)));
    EXPECT_TRUE(in) << "reading " << output_;
    return frames;
  }

  BoardTree tree_;  // the players' files are board paths
  std::string output_;
};

// Runs of equal non-zero frames (value of the left sample, length); silence
// between them is skipped.
std::vector<std::pair<int, size_t>> runs(const std::vector<Frame>& frames) {
  std::vector<std::pair<int, size_t>> out;
  for (const Frame& f : frames) {
    if (f.left == 0 && f.right == 0) continue;
    EXPECT_EQ(f.left, f.right);
    if (out.empty() || out.back().first != f.left) out.push_back({f.left, 0});
    ++out.back().second;
  }
  return out;
}

TEST_F(Player, AlternatesToneLeftThenRight) {
  std::vector<Frame> played;
  {
    AudioTest player(AudioTest::s_audio_frequency, AudioTest::s_audio_channels, AudioTest::s_audio_duration);
    ASSERT_TRUE(player.Init());
    EXPECT_EQ(player.m_frames, 96000);
    player.Start();
    EXPECT_EQ(WaitRedraws(player, 3, 20000), 3);
  }
  played = Played();

  // Segments: a tone on one side only, the other side silent throughout.
  struct Segment {
    int side;  // 0 left, 1 right
    size_t begin, end;
  };
  std::vector<Segment> segments;
  for (size_t i = 0; i < played.size(); ++i) {
    const Frame& f = played[i];
    ASSERT_FALSE(f.left != 0 && f.right != 0) << "both sides at frame " << i;
    if (f.left == 0 && f.right == 0) continue;
    const int side = f.left != 0 ? 0 : 1;
    if (segments.empty() || segments.back().side != side) segments.push_back({side, i, i});
    segments.back().end = i + 1;
  }
  ASSERT_GE(segments.size(), 3u);
  for (size_t s = 0; s < 3; ++s) {
    SCOPED_TRACE(s);
    const Segment& seg = segments[s];
    EXPECT_EQ(seg.side, static_cast<int>(s % 2));
    // The tone starts at a zero sample, so its first non-zero one is frame 1.
    const size_t start = seg.begin - 1;
    const size_t length = seg.end - start;
    EXPECT_GE(length, 96000u - 2);
    EXPECT_LE(length, 96000u);
    int16_t low = 0, high = 0;
    int rising = 0;  // zero crossings upwards: one a period
    int16_t previous = 0;
    for (size_t i = start; i < start + 96000 && i < played.size(); ++i) {
      const int16_t v = seg.side == 0 ? played[i].left : played[i].right;
      low = std::min(low, v);
      high = std::max(high, v);
      if (previous < 0 && v >= 0) ++rising;
      previous = v;
    }
    // 0.9 of full scale; the 800 Hz tone has a sample right on its peaks.
    EXPECT_GE(high, 29300);
    EXPECT_LE(low, -29300);
    if (seg.side == 0) {
      EXPECT_EQ(high, 29490);
    }
    const int periods = seg.side == 0 ? 1600 : 3200;  // 800 Hz, 1600 Hz for 2 s
    EXPECT_NEAR(rising, periods, 2);
  }
  // A quarter period in: the left tone's first peak.
  EXPECT_EQ(played[segments[0].begin - 1 + 15].left, 29490);
}

TEST_F(Player, SecondPlayerTakesTheCallback) {
  AudioTest first(48000, 2, 100);
  AudioTest second(48000, 2, 100);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(first.Init());
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("info:"), std::string::npos);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(second.Init());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "info: overriding audiotest singleton for channel switch cb\n");
  EXPECT_NE(first.m_redrawEvent.type, second.m_redrawEvent.type);

  // The first player's sound ends; the callback drives the second.
  first.Start();
  EXPECT_EQ(WaitRedraws(second, 1, 10000), 1);
  EXPECT_EQ(first.m_current, 0);
  SDL_Event e;
  while (SDL_PollEvent(&e)) EXPECT_NE(e.type, first.m_redrawEvent.type);
}

// The older player goes while the newer one plays: the newer one's cycle
// goes on.
TEST_F(Player, DestroyingAnOlderPlayerLeavesTheNewerOnePlaying) {
  auto first = std::make_unique<AudioTest>(48000, 2, 100);
  AudioTest second(48000, 2, 100);
  ASSERT_TRUE(first->Init());
  testing::internal::CaptureStderr();
  ASSERT_TRUE(second.Init());
  testing::internal::GetCapturedStderr();
  second.Start();
  ASSERT_EQ(WaitRedraws(second, 1, 10000), 1);
  first.reset();
  EXPECT_EQ(WaitRedraws(second, 5, 10000), 5);
}

TEST_F(Player, PlaysWaveFilesInTurn) {
  write_wave(tree_, "/usr/local/res/one.wav", 2400, 1000);
  write_wave(tree_, "/usr/local/res/two.wav", 1200, -2000);
  {
    AudioTest player(48000, 2, 2000);
    ASSERT_TRUE(player.Init());
    ASSERT_TRUE(player.ChangeOutput("/usr/local/res/one.wav", "/usr/local/res/two.wav"));
    EXPECT_EQ(player.m_tones, nullptr) << "the tones are gone";
    player.Start();
    EXPECT_EQ(WaitRedraws(player, 4, 10000), 4);
  }
  const auto r = runs(Played());
  ASSERT_GE(r.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r[i].first, i % 2 == 0 ? 1000 : -2000) << i;
    EXPECT_EQ(r[i].second, i % 2 == 0 ? 2400u : 1200u) << i;
  }
}

// A missing file leaves its channel silent, and the cycle stops there; a file
// that is no wave fails the change.
TEST_F(Player, MissingOrBrokenFiles) {
  write_wave(tree_, "/usr/local/res/one.wav", 2400, 1000);
  write_wave(tree_, "/usr/local/res/two.wav", 1200, -2000);
  tree_.write("/usr/local/res/text.wav", "not a wave file\n");
  struct Case {
    const char* name;
    const char* first;
    const char* second;
    bool changed;
    int redraws;  // switches until the cycle stops
    std::vector<std::pair<int, size_t>> played;
  };
  const Case cases[] = {
      {"second missing", "/usr/local/res/one.wav", "/usr/local/res/missing.wav", true, 1, {{1000, 2400}}},
      {"first missing", "/usr/local/res/missing.wav", "/usr/local/res/two.wav", true, 0, {}},
      {"no paths", nullptr, nullptr, true, 0, {}},
      {"first no wave", "/usr/local/res/text.wav", "/usr/local/res/two.wav", false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      AudioTest player(48000, 2, 2000);
      ASSERT_TRUE(player.Init());
      EXPECT_EQ(player.ChangeOutput(c.first, c.second), c.changed);
      player.Start();
      EXPECT_EQ(WaitRedraws(player, c.redraws, 10000), c.redraws);
      // Nothing plays on a silent channel, so nothing finishes any more.
      EXPECT_EQ(WaitRedraws(player, 1, 300), 0);
      EXPECT_EQ(player.m_current, c.redraws);
    }
    EXPECT_EQ(runs(Played()), c.played);
  }
}

TEST(PlayerInit, FailsWithoutAnAudioDevice) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  AudioTest player(48000, 2, 2000);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(player.Init());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: could not initialize mixer\n");
  SDL_Quit();
}

// Sounds replaced, restarted and the player destroyed while a sound plays:
// every one of these finishes the playing channel, and none may recurse into
// the callback or play a freed chunk. Real time, so the sounds are surely
// still playing.
TEST(PlayerRealTime, SurvivesChangesWhilePlaying) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  BoardTree tree;
  const char* const one = "/usr/local/res/one.wav";
  write_wave(tree, one, 48000, 1000);
  {
    AudioTest player(48000, 2, 2000);
    ASSERT_TRUE(player.Init());
    player.Start();
    player.Start();  // busy channel
    SDL_Delay(50);
    EXPECT_TRUE(player.ChangeOutput(one, one));
    player.Start();
    SDL_Delay(50);
    EXPECT_TRUE(player.ChangeOutput(one, one));
    player.Start();
    SDL_Delay(50);
    EXPECT_EQ(player.m_current, 0);
    EXPECT_TRUE(Mix_Playing(0));
  }
  SDL_Quit();
}

}  // namespace
