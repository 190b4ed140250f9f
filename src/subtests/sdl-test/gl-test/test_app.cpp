/*
 * Provides the base of the test applications: SDL start-up, a window sized from the framebuffer
 * device with a 1280x720 fallback, its renderer, joysticks tracked by SDL instance id, and result
 * lines on standard output. test_control maps keyboard, hat, axis, button and quit events onto the
 * question page's controls. test_control_select applies a yes/no control to a selection.
 */
#include "test_app.h"

#include "board_root.h"
#include "linux_fb.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 720;
constexpr int kConfirmButton = 3;
constexpr int kAxisDeadZone = 2000;

}  // namespace

TestApp::~TestApp() {
  // The renderer is destroyed before the window it draws into, and SDL_Quit comes after both.
  if (m_renderer != nullptr) SDL_DestroyRenderer(m_renderer);
  if (m_window != nullptr) SDL_DestroyWindow(m_window);
  m_renderer = nullptr;
  m_window = nullptr;
  SDL_Quit();
  m_joysticks.clear();
}

// This name is both the window title in OpenWindow and the test name in ReportResult's line.
const char* TestApp::GetName() { return "FIXME - unamed test"; }

void TestApp::ReportResult(bool ok) {
  // ReportResult and WriteResult print different line formats, and both set m_done.
  std::printf("RESULT: %s: %s\n", GetName(), ok ? "SUCCESS" : "FAILURE");
  m_done = true;
}

void TestApp::WriteResult(bool ok) {
  std::printf("Result: %s\n", ok ? "Success" : "Failed");
  m_done = true;
}

void TestApp::OnControllerAdded(int deviceIndex) {
  // SDL's added event carries a device index and its removed event an instance id, so the map is
  // keyed by instance id.
  SDL_Joystick* joystick = SDL_JoystickOpen(deviceIndex);
  if (joystick == nullptr) {
    std::fprintf(stderr, "ERROR: failed getting joystick %d\n", deviceIndex);
    return;
  }
  const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
  if (id < 0) {
    std::fprintf(stderr, "ERROR: failed getting joystick %d\n", deviceIndex);
    SDL_JoystickClose(joystick);
    return;
  }
  // A repeated id replaces the stored handle.
  m_joysticks[id] = joystick;
}

void TestApp::OnControllerRemoved(int instanceId) {
  const auto found = m_joysticks.find(instanceId);
  if (found == m_joysticks.end()) {
    std::fprintf(stderr, "ERROR: controller id:%d was not open\n", instanceId);
    return;
  }
  SDL_JoystickClose(found->second);
  m_joysticks.erase(found);
}

// Returns true when the event was a device arrival or removal and has been handled.
bool TestApp::HandleControllerEvent(const SDL_Event& event) {
  if (event.type == SDL_JOYDEVICEADDED) {
    OnControllerAdded(event.jdevice.which);
    return true;
  }
  if (event.type == SDL_JOYDEVICEREMOVED) {
    OnControllerRemoved(event.jdevice.which);
    return true;
  }
  return false;
}

bool TestApp::OpenWindow() {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "ERROR: failed initializing SDL - %s\n", SDL_GetError());
    return false;
  }

  // The framebuffer device is opened only to read its resolution, and it is closed again either
  // way.
  const int fd = open(board_path("/dev/fb0").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) std::fputs("ERROR: could not open display device\n", stderr);
  const bool sized = fd >= 0 && linux_fb_get_resolution(fd, &m_width, &m_height);
  if (fd >= 0) close(fd);
  // Falls back both when the device cannot be opened and when the resolution query fails.
  if (!sized) {
    std::fputs("info: fallback to default resolution\n", stderr);
    m_width = kDefaultWidth;
    m_height = kDefaultHeight;
  }
  std::fprintf(stderr, "info: running in %dx%d mode\n", m_width, m_height);

  m_window = SDL_CreateWindow(GetName(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, m_width, m_height,
                              SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  if (m_window == nullptr) {
    std::fprintf(stderr, "ERROR: failed creating window - %s\n", SDL_GetError());
    return false;
  }
  // This renderer is what text set-up hands on to FontBlitter::UploadAtlas.
  m_renderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  if (m_renderer == nullptr) {
    std::fprintf(stderr, "ERROR: failed creating renderer - %s\n", SDL_GetError());
    return false;
  }
  return true;
}

// confirmButtonEvent picks press or release: passing SDL_JOYBUTTONUP confirms when button 3 is let
// go.
TestControl test_control(const SDL_Event& event, Uint32 confirmButtonEvent) {
  switch (event.type) {
    case SDL_QUIT:
      return TestControl::Fail;
    case SDL_KEYDOWN:
      // Escape by key code, the X key by scancode: the two never meet.
      if (event.key.keysym.sym == SDLK_ESCAPE) return TestControl::Fail;
      switch (event.key.keysym.scancode) {
        case SDL_SCANCODE_UP:
          return TestControl::SelectYes;
        case SDL_SCANCODE_DOWN:
          return TestControl::SelectNo;
        case SDL_SCANCODE_X:
          return TestControl::Confirm;
        default:
          return TestControl::None;
      }
    case SDL_JOYHATMOTION:
      // Only exact up or down counts, so diagonals such as up-left return None.
      if (event.jhat.value == SDL_HAT_UP) return TestControl::SelectYes;
      if (event.jhat.value == SDL_HAT_DOWN) return TestControl::SelectNo;
      return TestControl::None;
    case SDL_JOYAXISMOTION:
      // Every stick's vertical axis (1, 4, 7, ...), outside the dead zone.
      if (event.jaxis.axis % 3 != 1) return TestControl::None;
      // Up is negative: -2001 selects Yes, and -2000 to 2000 returns None.
      if (event.jaxis.value < -kAxisDeadZone) return TestControl::SelectYes;
      if (event.jaxis.value > kAxisDeadZone) return TestControl::SelectNo;
      return TestControl::None;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
      if (event.type == confirmButtonEvent && event.jbutton.button == kConfirmButton) return TestControl::Confirm;
      return TestControl::None;
    default:
      return TestControl::None;
  }
}

// Returns true for any selection control, even when the selection already had that value.
bool test_control_select(TestControl control, bool& selection) {
  if (control == TestControl::SelectYes) {
    selection = true;
    return true;
  }
  if (control == TestControl::SelectNo) {
    selection = false;
    return true;
  }
  return false;
}
