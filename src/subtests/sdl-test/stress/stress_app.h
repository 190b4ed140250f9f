// The aging test application: loads the board with stress-ng on a fixed
// schedule, draws a full-screen fan over a background that flips between
// black and white every frame, plays the test sound and shows a live status
// page. It never judges: Escape or a quit request ends it with
// "Result: Failed".
//
// Threads: the main thread runs events, drawing, the schedule and the
// stress-ng child; SystemStatusThread samples the board once a second into
// the atomic status members, which the main thread only reads; SDL_mixer's
// thread drives the sound.
#pragma once

#include "audio_test.h"
#include "stress_schedule.h"
#include "stress_test.h"
#include "test_app.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class StressApp : public TestApp {
 public:
  static constexpr const char* s_name = "Aging Test";
  static constexpr const char* s_sound = "/usr/local/res/100_3000hz_0.95.wav";

  // Reads the CPU count once; the status arrays are sized by it.
  StressApp();

  const char* GetName() override { return s_name; }
  // "Result: Success" or "Result: Failed" on standard output; sets m_done.
  void ReportResult(bool ok) override { WriteResult(ok); }

  // Window, GL context, sound, drawing. False after writing why.
  bool Init();
  // One pass of the frame loop.
  void Frame();
  // One event of the frame loop.
  void HandleEvent(const SDL_Event& event);

  // Ends the status thread's sampling; it leaves its wait at once.
  void StopSampling();
  // Waits up to `wait` for StopSampling; true once sampling has been stopped.
  bool WaitSampling(std::chrono::milliseconds wait);

  StressTest m_stress;
  StressSchedule m_schedule;
  int m_frames = 0;  // loop passes; picks the background

  // Status members: written by the status thread, read by the main thread.
  const unsigned m_cpuCount;
  std::atomic<int> m_temperature{0};
  std::atomic<int> m_gpuUsage{0};
  std::unique_ptr<std::atomic<double>[]> m_loads;  // whole system, then CPU k at k + 1
  std::unique_ptr<std::atomic<int>[]> m_clocks;    // kHz of CPU k
  std::atomic<int> m_elapsed{0};                   // whole seconds since start
  const Uint32 m_startTicks;

  AudioTest m_audio;

 private:
  // The schedule's load starts and fan for this frame.
  StressFrame RenderGraphics();
  void DrawStatus();

  std::mutex m_samplingLock;
  std::condition_variable m_samplingWake;
  bool m_samplingStopped = false;
};

// Samples GPU usage, temperature, elapsed time, CPU clocks and loads once a
// second until StopSampling. Argument: the StressApp. Returns 0.
int SystemStatusThread(void* app);
