/*
 * Plays a repeating cycle of one sound per output channel through SDL_mixer on a single mixer
 * channel. Init opens the device, builds a sine tone per channel and registers
 * on_channel_finished, which calls Next on the player held in g_singleton each time a sound ends.
 * Next starts the following chunk and pushes that player's redraw event. ChangeOutput swaps the
 * tones for wave files, and Release and the destructor free the sounds. Calls that halt or replace
 * the playing chunk run under a CallbackPause, so the callback cannot fire back into the player
 * mid-change.
 */
#include "audio_test.h"

#include "board_root.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <new>
#include <string>

namespace {

// The player that on_channel_finished drives.
std::atomic<AudioTest*> g_singleton{nullptr};

// The only mixer channel Init allocates; every sound plays on it.
constexpr int kPlayChannel = 0;
constexpr int kChunkFrames = 4096;
constexpr float kAmplitude = 29490.3f;  // 0.9 of full scale
// The tone for channel c is kBaseTone * (c + 1): 800 Hz on channel 0, 1600 Hz on channel 1.
constexpr float kBaseTone = 800.0f;

// Keeps the finished callback unregistered for its lifetime and registers it
// again afterwards.
class CallbackPause {
 public:
  CallbackPause() { Mix_ChannelFinished(nullptr); }
  // Registers on_channel_finished unconditionally on exit, whatever was registered before the
  // pause.
  ~CallbackPause() { Mix_ChannelFinished(on_channel_finished); }
  CallbackPause(const CallbackPause&) = delete;
  CallbackPause& operator=(const CallbackPause&) = delete;
};

}  // namespace

// Runs on SDL_mixer's audio thread when the playing sound ends; the atomic load sees a player
// stored or cleared by the main thread.
void on_channel_finished(int) {
  AudioTest* player = g_singleton.load();
  if (player != nullptr) player->Next();
}

AudioTest::AudioTest(unsigned frequency, unsigned channels, unsigned duration)
    : m_frequency(frequency), m_channels(channels), m_duration(duration) {}

AudioTest::~AudioTest() {
  // Only the player the callback drives takes the cycle with it; another
  // player's sounds are not playing in it (if one still plays, halting it
  // hands the cycle to the live player), so its callback stays.
  AudioTest* self = this;
  // The exchange clears g_singleton only while it still holds this player, so destroying an older
  // player leaves the newer one's callback registered.
  if (g_singleton.compare_exchange_strong(self, nullptr)) Mix_ChannelFinished(nullptr);
  FreeSounds();
  // m_opened pairs the close with a successful Mix_OpenAudio; a player whose Init failed or never
  // ran closes nothing.
  if (m_opened) Mix_CloseAudio();
  m_opened = false;
}

bool AudioTest::Init() {
  if (Mix_OpenAudio(static_cast<int>(m_frequency), AUDIO_S16LSB, static_cast<int>(m_channels), kChunkFrames) == -1) {
    std::fputs("ERROR: could not initialize mixer\n", stderr);
    return false;
  }
  m_opened = true;

  // The () value-initialises every chunk pointer to null, so FreeSounds can skip channels that
  // were never loaded.
  m_chunk.reset(new (std::nothrow) Mix_Chunk*[m_channels]());
  m_tones.reset(new (std::nothrow) std::unique_ptr<int16_t[]>[m_channels]());
  if (!m_chunk || !m_tones) {
    std::fputs("ERROR: failed allocating memory for chunks\n", stderr);
    return false;
  }

  // Multiplied in 64 bits before the division: 48000 Hz for 2000 ms gives 96000 frames.
  m_frames = static_cast<int>(static_cast<uint64_t>(m_frequency) * m_duration / 1000);
  // Samples are interleaved: 96000 stereo frames hold 192000 int16_t samples.
  const size_t samples = static_cast<size_t>(m_frames) * m_channels;
  for (unsigned c = 0; c < m_channels; ++c) {
    m_tones[c].reset(new (std::nothrow) int16_t[samples]);
    if (!m_tones[c]) {
      std::fprintf(stderr, "ERROR: failed allocating tone memory for channel %u\n", c);
      return false;
    }
    Gentoottone(c);
    // Mix_QuickLoad_RAW uses the tone buffer in place, so the tones must outlive the chunk; the
    // length is in bytes, two per sample.
    m_chunk[c] = Mix_QuickLoad_RAW(reinterpret_cast<Uint8*>(m_tones[c].get()), static_cast<Uint32>(samples * 2));
    if (m_chunk[c] == nullptr) {
      std::fprintf(stderr, "ERROR: failed creating audio chunk for channel %u\n", c);
      return false;
    }
  }

  const Uint32 type = SDL_RegisterEvents(1);
  // SDL_RegisterEvents returns (Uint32)-1 when no user event types remain; otherwise each player
  // gets its own type.
  if (type == static_cast<Uint32>(-1)) {
    std::fputs("ERROR: failed creating redraw event\n", stderr);
    return false;
  }
  m_redrawEvent = SDL_Event{};
  m_redrawEvent.type = type;
  m_redrawEvent.user.code = s_redraw_code;
  // Both data fields carry this player, so a handler can tell whose redraw arrived.
  m_redrawEvent.user.data1 = this;
  m_redrawEvent.user.data2 = this;

  if (g_singleton.load() != nullptr) {
    std::fputs("info: overriding audiotest singleton for channel switch cb\n", stderr);
  }
  // The last initialised player wins; an earlier one stops receiving callbacks.
  g_singleton.store(this);

  Mix_AllocateChannels(1);
  Mix_ChannelFinished(on_channel_finished);
  Mix_Volume(kPlayChannel, MIX_MAX_VOLUME);
  return true;
}

void AudioTest::Gentoottone(unsigned channel) {
  if (!m_tones || channel >= m_channels || !m_tones[channel]) return;
  int16_t* tone = m_tones[channel].get();
  const float frequency = kBaseTone * static_cast<float>(channel + 1);
  for (int i = 0; i < m_frames; ++i) {
    // Every sample of the frame is zeroed except the one for `channel`, so the tone is heard on
    // that side only.
    int16_t* frame = tone + static_cast<size_t>(i) * m_channels;
    for (unsigned k = 0; k < m_channels; ++k) frame[k] = 0;
    // Example: at 48000 Hz, channel 0 advances by 2π/60 per frame, so frame 15 lands on the first
    // peak and gives 29490.
    const double phase = 2.0 * M_PI * static_cast<double>(static_cast<float>(i)) * static_cast<double>(frequency) /
                         m_frequency;
    const int value = static_cast<int>(std::sin(static_cast<float>(phase)) * kAmplitude);
    frame[channel] = static_cast<int16_t>(static_cast<uint16_t>(value));
  }
}

void AudioTest::Start() {
  // A sound still playing is halted by the new one: no callback for that.
  CallbackPause pause;
  // Reset before playing, so the page shows channel 0 at once.
  m_current = 0;
  // Loops 0 plays the chunk once and ticks -1 sets no time limit, so the finished callback fires
  // when the chunk ends.
  if (m_chunk && m_channels > 0) Mix_PlayChannelTimed(kPlayChannel, m_chunk[0], 0, -1);
}

void AudioTest::Next() {
  if (!m_chunk || m_channels == 0) return;
  // Wraps after the last channel: with two channels, 0 goes to 1 and 1 goes back to 0.
  const int next = static_cast<unsigned>(m_current + 1) < m_channels ? m_current + 1 : 0;
  m_current = next;
  // When m_chunk[next] is null, as for a missing wave file, nothing plays or finishes after this,
  // so the cycle stops there.
  Mix_PlayChannelTimed(kPlayChannel, m_chunk[next], 0, -1);
  SDL_Event event = m_redrawEvent;
  SDL_PushEvent(&event);
}

bool AudioTest::ChangeOutput(const char* first, const char* second) {
  CallbackPause pause;
  // The tones go too, so only the wave files remain after this.
  FreeSounds();

  m_chunk.reset(new (std::nothrow) Mix_Chunk*[m_channels]());
  if (!m_chunk) {
    std::fputs("ERROR: failed allocating memory for chunks\n", stderr);
    return false;
  }

  const char* paths[2] = {first, second};
  // At most two files; any further channels stay null and silent.
  const unsigned files = m_channels < 2 ? m_channels : 2;
  for (unsigned c = 0; c < files; ++c) {
    if (paths[c] == nullptr) continue;
    // A missing file is no error: its channel stays silent.
    const std::string path = board_path(paths[c]);
    if (access(path.c_str(), F_OK) != 0) continue;
    SDL_RWops* stream = SDL_RWFromFile(path.c_str(), "rb");
    // With freesrc 1, Mix_LoadWAV_RW closes the stream whether or not the load succeeds.
    m_chunk[c] = stream != nullptr ? Mix_LoadWAV_RW(stream, 1) : nullptr;
    // Chunks loaded before the failing file stay in m_chunk and are freed later by FreeSounds.
    if (m_chunk[c] == nullptr) return false;
  }
  return true;
}

void AudioTest::Release() {
  // The pause stops the freeing of a playing chunk from calling back into Next.
  CallbackPause pause;
  FreeSounds();
}

void AudioTest::FreeSounds() {
  if (m_chunk) {
    for (unsigned c = 0; c < m_channels; ++c) {
      // Chunks are freed before the tone buffers that Mix_QuickLoad_RAW chunks read from.
      if (m_chunk[c] != nullptr) Mix_FreeChunk(m_chunk[c]);
    }
    m_chunk.reset();
  }
  m_tones.reset();
}
