// Test support: the hotkey handler run as the menu program would run it.
//
// SDL events go through the real input filter with the handler linked (the
// filter runs inside SDL_PushEvent); every handler event that comes out is
// recorded with the time SDL stamped on it. Menus come from JSON text
// through the real configuration reader.
#pragma once

#include <SDL.h>

#include <optional>
#include <string>
#include <vector>

#include "input_fixture.h"
#include "wq_handler.h"

struct HandlerEvent {
  Uint32 type;
  int code;
  void* data1;
  Uint32 at;  // SDL ticks when it was pushed
};

class Launcher : public InputTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Joypads in USB port 1 and 2 (key map 0810:0001: A is button 2, B 1).
  SDL_JoystickID plug_port1() { return plug("one", 0x0810, 0x0001, "usb-1c1b000.ohci-1/input0"); }
  SDL_JoystickID plug_port2() { return plug("two", 0x0810, 0x0001, "usb-1c1c000.ehci-1/input0"); }

  // Pushes an event through SDL (and so through the filter and the
  // watches); true when the filter kept it.
  static bool send(SDL_Event event);
  static bool key_down(SDL_Scancode scancode, bool repeat = false);
  static bool key_up(SDL_Scancode scancode);
  static bool joy_down(SDL_JoystickID which, Uint8 button);
  static bool joy_up(SDL_JoystickID which, Uint8 button);

  // The next handler event, waiting at most `timeout_ms`; other events are
  // passed over.
  std::optional<HandlerEvent> next_event(Uint32 timeout_ms = 20000);
  // Handler events that arrive within `ms`.
  std::vector<HandlerEvent> events_within(Uint32 ms);
  // Other events taken from the queue, in order (the kept key events).
  std::vector<SDL_Event> passed_;

  // The first menu of a menu file with this JSON text (loaded with
  // load_all); freed after the handler at the end of the test.
  menu_info* load_menu(const std::string& json);
  // The menu with the smallest id of a menu directory, read as the menu
  // program reads it; freed like load_menu's.
  menu_info* load_menus(const std::string& directory, int load_all = 0);
  // An executable shell script at /bin/<name> of the tree; its host path.
  std::string script(const std::string& name, const std::string& body);
  // Points a loaded program entry at another program (the board's programs
  // are not on this machine).
  static void replace_program(callback_block* block, const std::string& path);

  // What the menu program does with a finished test: the result word from
  // RESULT, busy cleared, and remove_proc on PROC_EXIT. Returns both events.
  std::pair<HandlerEvent, HandlerEvent> finish_test(menu_info* menu);

  // Releases every menu loaded so far (after the handler is stopped).
  void release_all_menus();
  void restart_handler();
  // Whether a thread of this process has that name (cut to 15 characters).
  static bool thread_running(const std::string& name);
  // Ends the handler as the menu program does: running flag cleared first
  // (unless told otherwise), then handler_destroy.
  void stop_handler(bool clear_flag = true);

  char running_ = 1;

 private:
  std::vector<menu_list*> menus_;
  bool handler_started_ = false;
};
