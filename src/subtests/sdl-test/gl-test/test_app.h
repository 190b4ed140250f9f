// Base of every full-screen test application: test name, result report,
// joystick bookkeeping, and the common opening of SDL and the window.
#pragma once

#include <SDL.h>

#include <unordered_map>

class TestApp {
 public:
  TestApp() = default;
  // Destroys renderer and window, quits SDL. Not virtual: every application
  // object is created and destroyed as its own class.
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  virtual const char* GetName();
  // Prints the result line and sets m_done.
  virtual void ReportResult(bool ok);
  // Opens the joystick at an SDL device index and keeps it by instance id.
  virtual void OnControllerAdded(int deviceIndex);
  // Closes the joystick of an instance id that is open.
  virtual void OnControllerRemoved(int instanceId);

  // Passes SDL_JOYDEVICEADDED and SDL_JOYDEVICEREMOVED to the two slots
  // above; true when the event was one of them.
  bool HandleControllerEvent(const SDL_Event& event);

  // Start-up steps shared by every application class: SDL (video, joystick,
  // events), the size from "/dev/fb0" (1280x720 when it cannot be read), a
  // centred OpenGL window titled GetName(), an accelerated renderer with
  // vertical sync. False after writing why on standard error.
  bool OpenWindow();

  SDL_Window* m_window = nullptr;
  int m_width = 0;
  int m_height = 0;
  SDL_Renderer* m_renderer = nullptr;
  bool m_done = false;
  std::unordered_map<int, SDL_Joystick*> m_joysticks;

 protected:
  // The result line of every application class: "Result: Success" or
  // "Result: Failed" on standard output; sets m_done.
  void WriteResult(bool ok);
};

// What an operator input means for the Yes/No question.
enum class TestControl {
  None,
  SelectYes,
  SelectNo,
  Confirm,
  Fail,  // Escape or quit: report failure at once
};

// Classifies one SDL event by the common operator controls. The joystick's
// confirm button (3) counts on `confirmButtonEvent` (SDL_JOYBUTTONDOWN or
// SDL_JOYBUTTONUP; 0: the program confirms by joystick some other way).
TestControl test_control(const SDL_Event& event, Uint32 confirmButtonEvent);

// Applies SelectYes/SelectNo to `selection`; true when `control` was one.
bool test_control_select(TestControl control, bool& selection);
