// The sounds follow the audio jack's state file.
#include "jack_output.h"

#include <gtest/gtest.h>

#include "audio_test.h"
#include "board_tree.h"
#include "wave_files.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Every wave file holds one value; the chunk it loads into tells which file
// it was. Long enough that a started sound is still playing when looked at.
struct Wave {
  const char* path;
  int16_t value;
  const char* name;
};
// Values sit 1000 apart, far beyond the 100 tolerance of Loaded, so a sample names one file at
// most.
const Wave kWaves[] = {
    {"/usr/local/res/audio_left.wav", 1000, "left"},
    {"/usr/local/res/audio_right.wav", 2000, "right"},
    {"/usr/local/res/audio_1.wav", 3000, "1"},
    {"/usr/local/res/audio_2.wav", 4000, "2"},
};
constexpr int kRate = 8000;
// 80000 frames a file at 8000 Hz, one channel.
constexpr int kSeconds = 10;

class JackOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before SDL_Init, which reads the driver choice.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    for (const Wave& w : kWaves) {
      tree_.make_parents(w.path);
      write_wave(tree_.path(w.path), kRate, {w.value}, kRate * kSeconds);
    }
  }
  void TearDown() override { SDL_Quit(); }

  // "tones" while the player still has its tones, else the file of each
  // channel ("-" for none).
  static std::string Loaded(const AudioTest& audio) {
    if (audio.m_tones) return "tones";
    std::string loaded;
    for (unsigned c = 0; c < 2; ++c) {
      if (c > 0) loaded += "/";
      const Mix_Chunk* chunk = audio.m_chunk ? audio.m_chunk[c] : nullptr;
      // Fewer than 4 bytes leave no middle sample to read.
      if (chunk == nullptr || chunk->alen < 4) {
        loaded += "-";
        continue;
      }
      // alen counts bytes, so index alen / 4 is the middle of the alen / 2 samples: alen 32000
      // reads sample 8000.
      const int16_t sample = reinterpret_cast<const int16_t*>(chunk->abuf)[chunk->alen / 4];
      std::string name = "?";
      for (const Wave& w : kWaves) {
        // Within 100 of a file's value names it; otherwise "?" stays.
        if (std::abs(sample - w.value) < 100) name = w.name;
      }
      loaded += name;
    }
    return loaded;
  }

  BoardTree tree_;
};

TEST_F(JackOutputTest, SoundsFollowTheStateFile) {
  struct Step {
    std::optional<std::string> state;  // the file's content; none: no file
    bool switched;
    const char* loaded;
    bool playing;
    const char* err;
  };
  struct Case {
    const char* name;
    bool start;
    const char* missingWave;
    std::vector<Step> steps;
    JackOutput::Reports reports = JackOutput::kEveryRead;
  };
  // The exact stderr line expected when the state file holds no integer.
  const char* const kError = "read /sys/class/switch/audio_jack/state file error\n";
  // Each step gives the state file's content (or none), whether CheckAndSetOutput reports a
  // switch, the loaded channels, whether channel 0 plays, and the expected stderr. With kOnChange
  // the error shows once per unreadable run: after "abc", "xyz" is silent, a missing file ends the
  // run, so "" reports again.
  const Case cases[] = {
      {"no state file: nothing loads, nothing plays", true, nullptr, {{std::nullopt, false, "tones", false, ""}}},
      {"0, 1, 0: three switches",
       true,
       nullptr,
       {{"0", true, "left/right", true, ""}, {"1\n", true, "1/2", true, ""}, {"0", true, "left/right", true, ""}}},
      {"the same state again changes nothing", true, nullptr,
       {{"1", true, "1/2", true, ""}, {"1", false, "1/2", true, ""}}},
      {"any other value plays the plugged pair", true, nullptr, {{"  7 volts", true, "1/2", true, ""}}},
      {"no integer: -1 and a message", true, nullptr, {{"abc", false, "tones", false, kError}}},
      {"an empty file reads as -1", true, nullptr, {{"", false, "tones", false, kError}}},
      {"no integer again: told at every read", true, nullptr,
       {{"abc", false, "tones", false, kError}, {"abc", false, "tones", false, kError}}},
      {"told once until the file holds no integer anew",
       true,
       nullptr,
       {{"abc", false, "tones", false, kError},
        {"xyz", false, "tones", false, ""},
        {std::nullopt, false, "tones", false, ""},
        {"", false, "tones", false, kError},
        {"0", true, "left/right", true, ""},
        {"abc", true, "1/2", true, kError},
        {"abc", false, "1/2", true, ""}},
       JackOutput::kOnChange},
      {"unreadable after 0: the plugged pair", true, nullptr,
       {{"0", true, "left/right", true, ""}, {"abc", true, "1/2", true, kError}}},
      {"file gone after 0: the plugged pair, silently", true, nullptr,
       {{"0", true, "left/right", true, ""}, {std::nullopt, true, "1/2", true, ""}}},
      {"loaded but not started", false, nullptr, {{"1", true, "1/2", false, ""}, {"0", true, "left/right", false, ""}}},
      {"a missing wave file leaves its channel silent", true, "/usr/local/res/audio_2.wav",
       {{"1", true, "1/-", true, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed before this case's player loads and written back after, so later cases find all four
    // files.
    if (c.missingWave != nullptr) tree_.remove(c.missingWave);
    // A fresh player and JackOutput per case, so no case sees another's loaded chunks or last
    // state.
    auto audio = std::make_unique<AudioTest>(AudioTest::s_audio_frequency, AudioTest::s_audio_channels,
                                             AudioTest::s_audio_duration);
    ASSERT_TRUE(audio->Init());
    JackOutput jack(c.reports);
    int n = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE("step " + std::to_string(++n));
      if (step.state) {
        tree_.write(kJackStatePath, *step.state);
      } else {
        tree_.remove(kJackStatePath);
      }
      // Stderr is captured around the one call, so each step's message is checked alone.
      testing::internal::CaptureStderr();
      EXPECT_EQ(jack.CheckAndSetOutput(*audio, c.start), step.switched);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), step.err);
      EXPECT_EQ(Loaded(*audio), step.loaded);
      // Channel 0 carries the started sound; loaded without start leaves it silent.
      EXPECT_EQ(Mix_Playing(0) == 1, step.playing);
      if (step.playing) {
        EXPECT_EQ(audio->m_current.load(), 0);
      }
    }
    // Reset first, so the next case's player is the only one alive.
    audio.reset();
    // Cases start with no state file.
    tree_.remove(kJackStatePath);
    // 4000 is the value of audio_2.wav, the only file a case removes.
    if (c.missingWave != nullptr) write_wave(tree_.path(c.missingWave), kRate, {4000}, kRate * kSeconds);
  }
}

}  // namespace
