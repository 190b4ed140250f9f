// Test support: real joystick events from SDL's virtual joysticks, through
// the input module's fixture, for the programs' answer handling.
#pragma once

#include "input_fixture.h"

#include <functional>
#include <vector>

class JoypadTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    tree_.write("/dev/disp", "");  // the ramp's driver refuses quietly
    // An event stamped 0 would read as hidden from the navigation.
    while (SDL_GetTicks() == 0) SDL_Delay(1);
  }

  // A joypad that the inputs file maps (0810:0001 on USB port 1: A is
  // button 2, X button 3); its device index.
  int AttachPad() { return attach("pad", 0x0810, 0x0001, "usb-1c1b000.ohci-1/input0"); }
  static SDL_Joystick* Opened(int index) {
    return SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
  }

  // Hands every event SDL has queued to `feed`; returns their types.
  static std::vector<Uint32> Pump(const std::function<void(const SDL_Event&)>& feed) {
    std::vector<Uint32> types;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      types.push_back(e.type);
      feed(e);
    }
    return types;
  }
};
