/*
 * Reads the audio jack's state file under the board root and loads the sound pair that matches it.
 * The plain read_jack_state and JackOutput both build on the reader that returns a flag. They
 * differ only in when a file holding no integer is reported on standard error.
 */
#include "jack_output.h"

#include "audio_test.h"
#include "board_root.h"

#include <cstdio>

const char* const kJackStatePath = "/sys/class/switch/audio_jack/state";

namespace {

void report_no_number() { std::fprintf(stderr, "read %s file error\n", kJackStatePath); }

}  // namespace

int read_jack_state(bool* noNumber) {
  *noNumber = false;
  FILE* file = std::fopen(board_path(kJackStatePath).c_str(), "re");
  if (file == nullptr) return -1;
  int state = -1;
  if (std::fscanf(file, "%d", &state) != 1) {
    *noNumber = true;
    state = -1;
  }
  std::fclose(file);
  return state;
}

int read_jack_state() {
  bool noNumber = false;
  const int state = read_jack_state(&noNumber);
  if (noNumber) report_no_number();
  return state;
}

bool JackOutput::CheckAndSetOutput(AudioTest& audio, bool start) {
  bool noNumber = false;
  const int state = read_jack_state(&noNumber);
  // With kOnChange, a run of reads that find no integer is reported once, at the first read of the
  // run.
  if (noNumber && (m_reports == kEveryRead || !m_noNumber)) report_no_number();
  m_noNumber = noNumber;
  if (state == m_lastState) return false;
  // A file that fails to load leaves its channel silent; the page still asks.
  if (state != 0) {
    audio.ChangeOutput("/usr/local/res/audio_1.wav", "/usr/local/res/audio_2.wav");
  } else {
    audio.ChangeOutput("/usr/local/res/audio_left.wav", "/usr/local/res/audio_right.wav");
  }
  m_lastState = state;
  if (start) audio.Start();
  return true;
}
