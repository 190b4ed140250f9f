// Test support for the input module: an inputs file in a board tree, SDL's
// joystick subsystem, virtual joypads with made-up device nodes and
// physical paths, and hand-built events.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "board_tree.h"

// Ports: pair 0 {"usb-1c1b000.ohci-1", "usb-1c1b"}, pair 1
// {"usb-1c1b000", "usb-1c1c000.ehci"}. Keyboard map (0:0): A the A key (4),
// B the B key (5), Select Tab (43), Start Space (44), Home power (102).
// Joypad 0810:0001: A 2, B 1, C 6, X 3, Y 0, Z 7, Select 8, Start 9,
// Home 12, Reserved 13.
extern const char kTestInputsJson[];

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // How the platform lookups see a joypad.
  enum class Node { kEvdev, kNone, kUnopenable };
  // Attaches a virtual joypad; returns its device index.
  int attach(const std::string& name, Uint16 vendor, Uint16 product, const std::string& phys,
             Node node = Node::kEvdev);
  // Attaches and feeds the added event to the filter; returns the instance id.
  SDL_JoystickID plug(const std::string& name, Uint16 vendor, Uint16 product, const std::string& phys,
                      Node node = Node::kEvdev);
  // Device index of the attached joypad with that instance id.
  static int index_of(SDL_JoystickID id);

  static SDL_Event key(Uint32 type, SDL_Scancode scancode);
  static SDL_Event button(Uint32 type, SDL_JoystickID which, Uint8 button);
  static SDL_Event device(Uint32 type, Sint32 which);
  static SDL_Event axis(Uint8 axis, Sint16 value);
  static SDL_Event hat(Uint8 value);
  static SDL_Event plain(Uint32 type);

  // Presses or releases a key in SDL's keyboard state, as SDL's own key
  // handling would before it queues the event.
  static void hold(SDL_Scancode scancode, bool down);

  BoardTree tree_;
};
