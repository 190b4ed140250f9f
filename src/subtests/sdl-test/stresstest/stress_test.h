// Drawing, frame timing, load generator and system readers of the aging test.
//
// The drawing side belongs to the main thread. The load generator is the
// outside program "/usr/bin/stress-ng", started with a fixed argument vector
// and an empty environment; at most one runs at a time, and every start, and
// the destructor, first stops and reaps the one before. The readers take the
// board's kernel files and report 0 for a value they cannot read;
// GetCpuUsage keeps the previous sample and is meant for one sampling
// thread.
#pragma once

#include "font_blitter_gl.h"
#include "frame_clock.h"
#include "glyph_printer.h"
#include "graphics_app.h"
#include "shader_program.h"

#include <SDL.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct FrameStats {
  bool valid = false;        // from the first whole-second boundary on
  int64_t frameTime = 0;     // us between the last two updates
  int64_t maxFrameTime = 0;  // longest frame since valid, us
  int polygons = 0;          // vertices of the fan
};

// Load types of SpawnSystemHog, by the timeout they give stress-ng.
enum StressHog {
  kHogContinuous = 0,  // "1209600s": two weeks
  kHogPhase = 1,       // "50s"
  kHogBurst = 2,       // "10s"
};

// The --timeout value of a load type; any other type is continuous.
const char* hog_timeout(int type);

// In the load generator's child, between fork and exec: SIGINT and SIGQUIT
// back to their default actions, then no signal blocked. Async-signal-safe.
void reset_stop_signals();

class StressTest {
 public:
  static constexpr int s_polygonMax = 10000;

  StressTest();
  // Stops the load generator, then releases the GL objects (context last).
  ~StressTest();
  StressTest(const StressTest&) = delete;
  StressTest& operator=(const StressTest&) = delete;

  // GL ES 2.0 context on the window, swap interval 1. False after
  // "ERROR: failed creating GL context".
  bool SetupGL(SDL_Window* window);
  // Colour program, text program with the upright text matrix of a
  // width x height screen, glyph atlas. Null after writing why.
  StressTest* Init(SDL_Renderer* renderer, int width, int height);

  void render() { drawTriagleFan(); }
  // One fan of s_polygonMax random vertices in [-0.5, 0.5) of clip space.
  void drawTriagleFan();
  // Fills the screen with random glyphs (not used by the aging loop).
  void drawText();

  // Frame timing at the monotonic clock's now.
  FrameStats& update() { return update(static_cast<int64_t>(monotonic_us())); }
  FrameStats& update(int64_t nowMicros);

  // (Re)starts stress-ng with the timeout of `type`. False, with no child
  // started, when "/usr/bin/stress-ng" does not exist or fork fails.
  bool SpawnSystemHog(int type);
  // Stops the running stress-ng (SIGQUIT; SIGKILL when it has not ended
  // within s_hogStopGrace) and reaps it.
  void StopSystemHog();
  pid_t child() const { return m_child; }

  // Readers of the board's kernel files.
  // CPU count from "/sys/devices/system/cpu/present": "0-3" 4, "0-2" 3,
  // "0-1" 2, anything else from "0" 1; otherwise 0.
  static unsigned GetCpuCore();
  // Thermal zone 0 and Mali utilisation as read; 0 and false when unreadable.
  static bool GetCpuTemp(int& out);
  static bool GetGpuUsage(int& out);
  // Current clock of CPUs 0 .. n-1 in kHz, 0 for a CPU whose file is unreadable.
  static bool GetCpuFrq(int n, std::atomic<int>* out);
  // Busy share since the previous call (the first call: since boot) of the
  // n lines "cpu", "cpu0", ... "cpu<n-2>" of "/proc/stat"; 0 for a line that
  // is missing. False, with all n at 0, when the file cannot be opened.
  bool GetCpuUsage(int n, std::atomic<double>* out);

  static constexpr int s_hogStopGraceMs = 5000;

  // Declared first, destroyed last: the GL objects below are deleted while
  // it still exists.
  GLContext m_context;
  FontBlitterGL m_blitter;
  GlyphPrinter m_printer{&m_blitter};
  ShaderProgram m_colorProgram;
  FrameStats m_stats;
  int64_t m_startTime;
  int64_t m_lastFrameTime;
  int64_t m_sinceStart = 0;
  pid_t m_child = 0;

 private:
  // Scratch of the fan, sized once for s_polygonMax vertices.
  std::unique_ptr<float[]> m_positions;
  std::unique_ptr<float[]> m_colors;
  // Previous busy and total counters of each "/proc/stat" line.
  std::vector<uint64_t> m_prevBusy;
  std::vector<uint64_t> m_prevTotal;
};
