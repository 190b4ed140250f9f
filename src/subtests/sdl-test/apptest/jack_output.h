// The audio jack: which sounds play depends on whether something is plugged.
//
// Nothing plugged (state 0) plays "audio_left.wav" and "audio_right.wav" on
// the two channels, anything else read plays "audio_1.wav" and
// "audio_2.wav". Until the state file is first read with a value, nothing
// plays.
#pragma once

class AudioTest;

extern const char* const kJackStatePath;

// The first integer in the jack's state file; -1 when the file cannot be
// opened (silently) or holds no integer ("read %s file error" on standard
// error).
int read_jack_state();
// As read_jack_state, telling in `noNumber` instead of on standard error
// whether the file was there but held no integer.
int read_jack_state(bool* noNumber);

class JackOutput {
 public:
  // When a state file without an integer is told on standard error: at every
  // read, or only at a read that finds it so after one that did not.
  enum Reports { kEveryRead, kOnChange };

  explicit JackOutput(Reports reports = kEveryRead) : m_reports(reports) {}

  // Reads the jack state; when it differs from the last one, loads the pair
  // of sounds for it and, when `start`, plays from the first. True when the
  // sounds changed.
  bool CheckAndSetOutput(AudioTest& audio, bool start);

  int m_lastState = -1;

 private:
  Reports m_reports;
  bool m_noNumber = false;  // the last read found no integer
};
