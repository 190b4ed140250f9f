/*
 * Drives the burn-in test. The constructor sizes the per-CPU load and clock arrays from the core
 * count; loads get one extra slot, index 0, for the overall load. Each Frame polls events, clears
 * to alternating black and white, and prints the status. stress_schedule_next then decides whether
 * to spawn a hog, render, show or sleep. SystemStatusThread fills the shared atomics about once a
 * second until StopSampling wakes it, so the frame loop reads them without a lock.
 */
#include "stress_app.h"

#include "gl_check.h"

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr int kPauseSleepMs = 10;
constexpr auto kSampleInterval = std::chrono::milliseconds(1000);
// Trace lines of key presses and releases.
constexpr int kKeyDownTrace = 298;
constexpr int kKeyUpTrace = 306;

}  // namespace

// m_loads has m_cpuCount + 1 entries, while m_clocks has one per core.
StressApp::StressApp()
    : m_cpuCount(StressTest::GetCpuCore()),
      m_loads(new std::atomic<double>[m_cpuCount + 1]),
      m_clocks(new std::atomic<int>[m_cpuCount]),
      m_startTicks(SDL_GetTicks()),
      m_audio(AudioTest::s_audio_frequency, AudioTest::s_audio_channels, AudioTest::s_audio_duration) {
  // The arrays start at zero, so frames drawn before the first sample print zeros.
  for (unsigned k = 0; k <= m_cpuCount; ++k) m_loads[k] = 0.0;
  for (unsigned k = 0; k < m_cpuCount; ++k) m_clocks[k] = 0;
}

bool StressApp::Init() {
  // random() is seeded from the clock once per run.
  srandom(static_cast<unsigned>(time(nullptr)));
  // The steps run in this order, and the first failure stops the start-up: window, GL, audio, then
  // the stress renderer.
  return OpenWindow() && m_stress.SetupGL(m_window) && m_audio.Init() &&
         m_stress.Init(m_renderer, m_width, m_height) != nullptr;
}

void StressApp::HandleEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_KEYDOWN:
      std::printf("%d %s \n", kKeyDownTrace, "main");
      // The power key switches the schedule to continuous, and nothing here switches it back.
      if (event.key.keysym.scancode == SDL_SCANCODE_POWER) m_schedule.continuous = true;
      // One result line, however many ways out arrive in one frame.
      if (event.key.keysym.sym == SDLK_ESCAPE && !m_done) ReportResult(false);
      break;
    case SDL_KEYUP:
      std::printf("%d %s \n", kKeyUpTrace, "main");
      break;
    case SDL_QUIT:
      if (!m_done) ReportResult(false);
      break;
    default:
      // All other events go to the controller handling, for joystick add and remove events.
      HandleControllerEvent(event);
      break;
  }
}

void StressApp::Frame() {
  ++m_frames;
  SDL_Event event;
  while (SDL_PollEvent(&event)) HandleEvent(event);

  // The frame count alternates the clear colour: even frames are black, odd frames white.
  const float background = (m_frames % 2 == 0) ? 0.0f : 1.0f;
  GL_CHECK(glClearColor(background, background, background, 1.0f));
  GL_CHECK(glClear(GL_COLOR_BUFFER_BIT));
  m_stress.m_blitter.SetColor(255, 255, 255);
  DrawStatus();

  const StressFrame frame = RenderGraphics();
  // A shown frame is swapped, and glFinish then waits for the GPU. A frame that is not shown may
  // instead sleep 10 ms.
  if (frame.shown) {
    m_stress.m_blitter.Flush();
    SDL_GL_SwapWindow(m_window);
    GL_CHECK(glFinish());
  } else if (frame.sleep) {
    SDL_Delay(kPauseSleepMs);
  }
}

StressFrame StressApp::RenderGraphics() {
  const StressFrame frame = stress_schedule_next(m_schedule);
  if (frame.hog >= 0) m_stress.SpawnSystemHog(frame.hog);
  if (frame.draw) m_stress.render();
  return frame;
}

void StressApp::DrawStatus() {
  GlyphPrinter& printer = m_stress.m_printer;
  printer.SetPen(60, 20);
  printer.Print("%s", GetName());

  // One reading, so that hours, minutes and seconds agree.
  const unsigned elapsed = static_cast<unsigned>(m_elapsed.load());
  // For example, an elapsed time of 3725 seconds prints as [0001:02:05]. The tabs push the clock
  // to the right.
  printer.Print("\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t[%04u:%02u:%02u]\n", elapsed / 3600, elapsed % 3600 / 60,
                elapsed % 60);

  const FrameStats& stats = m_stress.update();
  if (stats.valid) {
    // The frame times are divided by 1000 to print milliseconds.
    printer.Print("Frame rendering: %4.1fms (max: %4.1fms)\t polygons: %4d \ttestmode: %s\n",
                  static_cast<float>(stats.frameTime) / 1000, static_cast<float>(stats.maxFrameTime) / 1000,
                  stats.polygons, m_schedule.continuous ? "Continuous" : "Variation");
  } else {
    printer.Print("Stabilizing values\n");
  }

  printer.Print("GPU  Usage: %3d%%\n", m_gpuUsage.load());
  printer.Print("CPU  Temp: %2d[\xE2\x84\x83]\n", m_temperature.load());
  // Loads are fractions, so they are multiplied by 100. Index 0 is the overall load, and each CPU
  // k is at k+1.
  printer.Print("CPU  Usage: %6.2f%%\n\n", m_loads[0].load() * 100);
  for (unsigned k = 0; k < m_cpuCount; ++k) printer.Print("CPU%u usage: %6.2f%%\n", k, m_loads[k + 1].load() * 100);
  printer.Print("\n");
  for (unsigned k = 0; k < m_cpuCount; ++k) printer.Print("CPU%u freq: %4d[MHz]\n", k, m_clocks[k].load() / 1000);

  const int channel = m_audio.m_current.load();
  // Channel 0 prints as left and 1 as right; any other value is printed as a number.
  if (channel == 0 || channel == 1) {
    printer.Print("\nChannel: %s", channel == 0 ? "left" : "right");
  } else {
    printer.Print("\nChannel: %d", channel);
  }
}

void StressApp::StopSampling() {
  {
    // The flag is set under the lock before notify, so a waiting thread cannot miss the stop.
    std::lock_guard<std::mutex> lock(m_samplingLock);
    m_samplingStopped = true;
  }
  m_samplingWake.notify_all();
}

bool StressApp::WaitSampling(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(m_samplingLock);
  // The call returns true once stopped, or false after the timeout. Spurious wakes are rechecked
  // by the predicate.
  return m_samplingWake.wait_for(lock, wait, [this] { return m_samplingStopped; });
}

int SystemStatusThread(void* arg) {
  StressApp& app = *static_cast<StressApp*>(arg);
  // The application's count: the arrays were sized by it.
  const int cpus = static_cast<int>(app.m_cpuCount);
  // Looked at before every sample, the first one included.
  for (bool stopped = app.WaitSampling(std::chrono::milliseconds(0)); !stopped;
       stopped = app.WaitSampling(kSampleInterval)) {
    int value = 0;
    StressTest::GetGpuUsage(value);
    app.m_gpuUsage = value;
    StressTest::GetCpuTemp(value);
    app.m_temperature = value;
    // Whole seconds since the app was constructed.
    app.m_elapsed = static_cast<int>((SDL_GetTicks() - app.m_startTicks) / 1000);
    StressTest::GetCpuFrq(cpus, app.m_clocks.get());
    // The load array has cpus + 1 entries, the overall load first.
    app.m_stress.GetCpuUsage(cpus + 1, app.m_loads.get());
  }
  return 0;
}
