// Plays one sound per output channel, one after the other, for ever: a sine
// tone heard on that channel only (800 Hz on the first, 1600 Hz on the
// second) or, after ChangeOutput, one wave file per channel.
//
// One mixer channel plays. When a sound ends, SDL_mixer's audio thread calls
// the channel-finished callback, which starts the next sound and pushes the
// player's redraw event to wake the program's main loop. The callback drives
// one process-wide player, the last one initialised.
//
// SDL_mixer calls the finished callback at once, on the calling thread, when
// a playing channel is halted, its chunk freed, the device closed or a new
// sound started on it. A callback that starts the next sound would then
// recurse without end (or play a chunk being freed), so every such call on
// the sounds the callback plays runs with the callback unregistered.
#pragma once

#include <SDL.h>
#include <SDL_mixer.h>

#include <atomic>
#include <cstdint>
#include <memory>

class AudioTest {
 public:
  static constexpr unsigned s_audio_frequency = 48000;  // Hz
  static constexpr unsigned s_audio_channels = 2;
  static constexpr unsigned s_audio_duration = 2000;  // ms
  static constexpr Sint32 s_redraw_code = static_cast<Sint32>(0xcafedecaU);

  // Stores the format; opens nothing.
  AudioTest(unsigned frequency, unsigned channels, unsigned duration);
  // Frees the sounds and closes the device; when this is the player the
  // callback drives, the callback stops for good first.
  ~AudioTest();
  AudioTest(const AudioTest&) = delete;
  AudioTest& operator=(const AudioTest&) = delete;

  // Opens the audio device, prepares the tones and the redraw event and makes
  // this the player the callback drives. False after writing why.
  bool Init();
  // Plays sound 0 from the start of the cycle.
  void Start();
  // Plays the next sound and pushes the redraw event (the callback's work).
  void Next();
  // Fills the tone buffer of one channel.
  void Gentoottone(unsigned channel);
  // Replaces the sounds by two wave files (first for channel 0, second for
  // channel 1), given by their fixed board paths (BOARD_ROOT applies). A null
  // or missing path leaves its channel silent; a file that exists but cannot
  // be loaded returns false. The cycle stays stopped until the next Start.
  bool ChangeOutput(const char* first, const char* second);
  // Frees the chunks and the tone buffers.
  void Release();

  unsigned m_frequency;
  unsigned m_channels;
  unsigned m_duration;
  std::unique_ptr<std::unique_ptr<int16_t[]>[]> m_tones;
  int m_frames = 0;
  std::unique_ptr<Mix_Chunk*[]> m_chunk;
  // Written by the audio thread, read by the main loop to show the channel.
  std::atomic<int> m_current{0};
  SDL_Event m_redrawEvent{};

 private:
  // Release, for callers that have the finished callback stopped already.
  void FreeSounds();
  bool m_opened = false;  // Mix_OpenAudio succeeded: ours to close
};

// The callback registered with Mix_ChannelFinished.
void on_channel_finished(int channel);
