// Input module with its default hooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input_fixture.h"
#include "wq_input.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The vendor and product of the joypad key map in kTestInputsJson.
constexpr Uint16 kVendor = 0x0810;
constexpr Uint16 kProduct = 0x0001;

// Covers the slot choice for each kind of physical path and node, and that a removal frees the
// slot.
TEST_F(InputTest, JoypadsGoToThePortWhosePrefixStartsTheirPhysicalPath) {
  input_init();
  struct Case {
    const char* phys;
    Node node;
    int slot;  // -1: untracked
    std::string log;
  };
  // slot is the port index, and the log is the module's text as it stands. A path with no known
  // prefix, or an empty one, logs port 0 and stays untracked. With no node, or one that cannot be
  // opened, nothing is logged and the joypad stays untracked, yet it is still opened.
  const std::vector<Case> cases = {
      {"usb-1c1b000.ohci-1/input0", Node::kEvdev, 0, "USB port 1 is pluged in.\n"},
      // Matches port2 of the first pair and port1 of the second: the first pair wins.
      {"usb-1c1b000.ohci-2/input0", Node::kEvdev, 1, "USB port 2 is pluged in.\n"},
      {"usb-1c1c000.ehci-1/input0", Node::kEvdev, 1, "USB port 2 is pluged in.\n"},
      {"usb-1c1d000.ohci-1/input0", Node::kEvdev, -1, "USB port 0 is pluged in.\n"},
      {"", Node::kEvdev, -1, "USB port 0 is pluged in.\n"},
      {"usb-1c1b000.ohci-1/input0", Node::kNone, -1, ""},
      {"usb-1c1b000.ohci-1/input0", Node::kUnopenable, -1, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each joypad gets its own name, so a slot can be matched to its case by get_joystick_name.
    const std::string name = "pad" + std::to_string(n++);
    CaptureStderr();
    SDL_JoystickID id = plug(name, kVendor, kProduct, c.phys, c.node);
    EXPECT_EQ(GetCapturedStderr(), c.log) << c.phys;
    ASSERT_NE(SDL_JoystickFromInstanceID(id), nullptr) << "every joypad is opened";
    for (unsigned port = 0; port < 2; ++port) {
      const bool here = static_cast<int>(port) == c.slot;
      const char* slot_name = get_joystick_name(port);
      EXPECT_EQ(slot_name != nullptr && slot_name == name, here) << c.phys << " port index " << port;
    }
    if (c.slot >= 0) {
      // A tracked slot reports 1 and keeps the vendor and product SDL gives for the joypad.
      EXPECT_EQ(check_joystick(c.slot), 1);
      const device_id* dev = get_joystick_device_id(c.slot);
      ASSERT_NE(dev, nullptr);
      EXPECT_EQ(dev->vendor, kVendor);
      EXPECT_EQ(dev->product, kProduct);
    }
    // Take it out again so that each case starts with empty slots.
    SDL_Event removed = device(SDL_JOYDEVICEREMOVED, id);
    CaptureStderr();
    // The removal is consumed. A tracked joypad logs its slot, instance id and type, then the port
    // number, which is slot + 1.
    EXPECT_EQ(global_event_filter(nullptr, &removed), 0);
    std::string log = GetCapturedStderr();
    if (c.slot >= 0) {
      EXPECT_EQ(log, "remove " + std::to_string(c.slot) + " instance_id=" + std::to_string(id) + " type=" +
                         std::to_string(SDL_JOYSTICK_TYPE_GAMECONTROLLER) + "\nUSB port " +
                         std::to_string(c.slot + 1) + " is plugged out.\n");
    } else {
      EXPECT_EQ(log, "") << "an untracked joypad is only closed";
    }
    EXPECT_EQ(SDL_JoystickFromInstanceID(id), nullptr) << "closed on removal";
    EXPECT_EQ(check_joystick(0) + check_joystick(1), 0);
  }
  // Ports outside 0 and 1 answer 0 or nullptr.
  EXPECT_EQ(check_joystick(2), 0);
  EXPECT_EQ(get_joystick_name(7), nullptr);
  EXPECT_EQ(get_joystick_device_id(2), nullptr);
}

// The second joypad with the same prefix replaces the first in slot 0. The first stays open but is
// untracked from then on.
TEST_F(InputTest, LaterJoypadOnTheSamePortTakesTheSlot) {
  input_init();
  SDL_JoystickID first = plug("first", kVendor, kProduct, "usb-1c1b000.ohci-1/a");
  SDL_JoystickID second = plug("second", 0x1234, 0x5678, "usb-1c1b000.ohci-1/b");
  EXPECT_STREQ(get_joystick_name(0), "second");

  // The first one is untracked now: its buttons are dropped as unknown.
  SDL_Event down = button(SDL_JOYBUTTONDOWN, first, 2);
  CaptureStderr();
  EXPECT_EQ(global_event_filter(nullptr, &down), 0);
  EXPECT_EQ(GetCapturedStderr(), "button from unknown joypad.\n");
  // Removing the untracked first joypad logs nothing and leaves slot 0 with the second one.
  SDL_Event gone = device(SDL_JOYDEVICEREMOVED, first);
  CaptureStderr();
  global_event_filter(nullptr, &gone);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(check_joystick(0), 1);
  (void)second;
}

// The joypad map is picked by vendor and product. 1234:abcd has no map, so a warning with both ids
// in hex is logged and all its buttons are unknown.
TEST_F(InputTest, KeyMapIsChosenByVendorAndProduct) {
  input_init();
  CaptureStderr();
  SDL_JoystickID known = plug("known", kVendor, kProduct, "usb-1c1b000.ohci-1/input0");
  SDL_JoystickID unknown = plug("unknown", 0x1234, 0xabcd, "usb-1c1c000.ehci-1/input0");
  EXPECT_EQ(GetCapturedStderr(),
            "USB port 1 is pluged in.\n"
            "USB port 2 is pluged in.\n"
            "WARNING: the key map of the joypad(1234:abcd) is unknown!\n");

  struct Case {
    Uint32 type;
    SDL_JoystickID which;
    Uint8 button;
    int kept;
    std::string log;
  };
  // Mapped buttons are kept. Unmapped ones are dropped but logged only on press. A joypad with no
  // slot (4242 is no instance) is dropped and logged on press and on release. -1 also logs the
  // invalid instance id first.
  const std::vector<Case> cases = {
      {SDL_JOYBUTTONDOWN, known, 2, 1, ""},  // A
      {SDL_JOYBUTTONUP, known, 2, 1, ""},
      {SDL_JOYBUTTONDOWN, known, 0, 1, ""},  // Y is button 0
      {SDL_JOYBUTTONDOWN, known, 5, 0, "unknown button: 5\n"},
      {SDL_JOYBUTTONUP, known, 5, 0, ""},
      {SDL_JOYBUTTONDOWN, unknown, 2, 0, "unknown button: 2\n"},
      {SDL_JOYBUTTONUP, unknown, 2, 0, ""},
      {SDL_JOYBUTTONDOWN, 4242, 2, 0, "button from unknown joypad.\n"},
      {SDL_JOYBUTTONUP, 4242, 2, 0, "button from unknown joypad.\n"},
      {SDL_JOYBUTTONDOWN, -1, 2, 0, "invalid instance id.\nbutton from unknown joypad.\n"},
  };
  for (const auto& c : cases) {
    SDL_Event e = button(c.type, c.which, c.button);
    CaptureStderr();
    EXPECT_EQ(global_event_filter(nullptr, &e), c.kept) << c.which << "/" << int(c.button);
    EXPECT_EQ(GetCapturedStderr(), c.log) << c.which << "/" << int(c.button);
  }
}

// With the weak default hooks, every mapped key and button is kept, and so are unmapped keys,
// axes, hats and mouse events; only SDL_QUIT is consumed.
TEST_F(InputTest, DefaultHooksLetEveryMappedInputPass) {
  input_init();
  SDL_JoystickID pad = plug("pad", kVendor, kProduct, "usb-1c1b000.ohci-1/input0");
  const std::vector<SDL_Event> kept = {
      key(SDL_KEYDOWN, SDL_SCANCODE_A),      key(SDL_KEYUP, SDL_SCANCODE_A),
      key(SDL_KEYDOWN, SDL_SCANCODE_POWER),  key(SDL_KEYDOWN, SDL_SCANCODE_Q),
      key(SDL_KEYUP, SDL_SCANCODE_Q),        button(SDL_JOYBUTTONDOWN, pad, 13),
      button(SDL_JOYBUTTONUP, pad, 13),      axis(0, 30000),
      hat(SDL_HAT_UP),                       plain(SDL_MOUSEMOTION),
  };
  for (SDL_Event e : kept) EXPECT_EQ(global_event_filter(nullptr, &e), 1) << std::hex << e.type;

  SDL_Event quit = plain(SDL_QUIT);
  CaptureStderr();
  EXPECT_EQ(global_event_filter(nullptr, &quit), 0);
  EXPECT_EQ(GetCapturedStderr(), "[VALUE] Ctrl + C exit.\n");
  // A null event is kept (1) rather than dereferenced.
  EXPECT_EQ(global_event_filter(nullptr, nullptr), 1);
}

// Same flow through SDL's real queue: attaching posts the added event, and the installed filter
// consumes it during SDL_PumpEvents.
TEST_F(InputTest, FilterWorksInstalledInSdlWithRealJoypadEvents) {
  input_init();
  SDL_SetEventFilter(global_event_filter, nullptr);
  // SDL posts the added event while attaching: it runs through the filter.
  CaptureStderr();
  const int index = attach("live", kVendor, kProduct, "usb-1c1b000.ohci-1/input0");
  SDL_PumpEvents();
  EXPECT_EQ(GetCapturedStderr(), "USB port 1 is pluged in.\n");
  ASSERT_EQ(check_joystick(0), 1);
  SDL_Joystick* js = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
  ASSERT_NE(js, nullptr);

  SDL_JoystickSetVirtualButton(js, 2, SDL_PRESSED);
  // SDL_JoystickUpdate posts both presses. The filter logs and drops button 5, so only button 2
  // reaches the queue. No added event is queued either, because the filter consumed it.
  SDL_JoystickSetVirtualButton(js, 5, SDL_PRESSED);
  CaptureStderr();
  SDL_JoystickUpdate();
  EXPECT_EQ(GetCapturedStderr(), "unknown button: 5\n");
  std::vector<int> buttons;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    EXPECT_NE(e.type, static_cast<Uint32>(SDL_JOYDEVICEADDED));
    if (e.type == SDL_JOYBUTTONDOWN) buttons.push_back(e.jbutton.button);
  }
  EXPECT_EQ(buttons, std::vector<int>{2});

  CaptureStderr();
  // Detaching posts the removal, and the filter frees slot 0 while pumping.
  SDL_JoystickDetachVirtual(index);
  SDL_PumpEvents();
  EXPECT_NE(GetCapturedStderr().find("USB port 1 is plugged out.\n"), std::string::npos);
  EXPECT_EQ(check_joystick(0), 0);
  SDL_SetEventFilter(nullptr, nullptr);
}

TEST_F(InputTest, NavigationKeysFromJoypadMotion) {
  input_init();
  SDL_JoystickID pad = plug("pad", kVendor, kProduct, "usb-1c1b000.ohci-1/input0");
  // "usb-9" matches no port, so stray is untracked and its A release gives no key.
  SDL_JoystickID stray = plug("stray", kVendor, kProduct, "usb-9/input0");
  struct Case {
    SDL_Event event;
    int key;
  };
  // A hat gives one arrow per direction; diagonals and centered give 0. On the tracked pad,
  // releasing A gives Return and B gives Escape; other buttons and presses give 0. For the axes,
  // trace the rows: after RIGHT at 30000, further deflections give 0 until a small value such as
  // axis 3 at 1000 releases the latch. 2000 gives nothing but -2001 gives LEFT. Axis 0 is
  // horizontal, axes 1 and 4 vertical (negative is UP). Axis 5 gives no key but still latches.
  const std::vector<Case> cases = {
      {hat(SDL_HAT_UP), SDLK_UP},
      {hat(SDL_HAT_RIGHT), SDLK_RIGHT},
      {hat(SDL_HAT_DOWN), SDLK_DOWN},
      {hat(SDL_HAT_LEFT), SDLK_LEFT},
      {hat(SDL_HAT_RIGHTUP), 0},
      {hat(SDL_HAT_CENTERED), 0},
      {button(SDL_JOYBUTTONUP, pad, 2), SDLK_RETURN},
      {button(SDL_JOYBUTTONUP, pad, 1), SDLK_ESCAPE},
      {button(SDL_JOYBUTTONUP, pad, 3), 0},
      {button(SDL_JOYBUTTONDOWN, pad, 2), 0},
      {button(SDL_JOYBUTTONUP, stray, 2), 0},
      // Axes: one key per deflection, one latch for all axes and joypads.
      {axis(0, 30000), SDLK_RIGHT},
      {axis(0, 30000), 0},
      {axis(1, -30000), 0},
      {axis(3, 1000), 0},
      {axis(0, 30000), SDLK_RIGHT},
      {axis(1, 2000), 0},
      {axis(0, -2001), SDLK_LEFT},
      {axis(1, -32768), 0},
      {axis(4, 0), 0},
      {axis(4, -32768), SDLK_UP},
      {axis(1, 0), 0},
      {axis(1, 32767), SDLK_DOWN},
      {axis(2, 0), 0},
      {axis(5, 30000), 0},  // axis 5 gives nothing but latches
      {axis(0, 30000), 0},
      {axis(5, -5), 0},
      {axis(0, 30000), SDLK_RIGHT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert_to_key(&c.event), c.key)
        << "type 0x" << std::hex << c.event.type << std::dec << " value " << c.event.jaxis.value;
  }

  CaptureStderr();
  // An invalid instance id is logged and gives no key.
  SDL_Event invalid = button(SDL_JOYBUTTONUP, -1, 2);
  EXPECT_EQ(convert_to_key(&invalid), 0);
  EXPECT_EQ(GetCapturedStderr(), "invalid instance id.\n");
}

TEST_F(InputTest, NavigationKeysFromKeyboardAndMouse) {
  input_init();
  // Horizontal mouse motion pages: a negative xrel gives PageUp, a positive one PageDown, and
  // motion with xrel 0 gives nothing.
  SDL_Event motion = plain(SDL_MOUSEMOTION);
  motion.motion.xrel = -3;
  EXPECT_EQ(convert_to_key(&motion), SDLK_PAGEUP);
  motion.motion.xrel = 4;
  EXPECT_EQ(convert_to_key(&motion), SDLK_PAGEDOWN);
  motion.motion.xrel = 0;
  motion.motion.yrel = 9;
  EXPECT_EQ(convert_to_key(&motion), 0);

  SDL_Event down = key(SDL_KEYDOWN, SDL_SCANCODE_Q);
  SDL_Event up = key(SDL_KEYUP, SDL_SCANCODE_Q);
  // Keys navigate on release only, giving their keycode; a press gives 0.
  EXPECT_EQ(convert_to_key(&down), 0);
  EXPECT_EQ(convert_to_key(&up), SDLK_q);
  EXPECT_EQ(convert_to_key(nullptr), 0);

  // A timestamp of 0 hides any event from the navigation.
  for (SDL_Event e : {up, motion, hat(SDL_HAT_UP), axis(0, 30000), key(SDL_KEYUP, SDL_SCANCODE_RETURN)}) {
    // xrel is set so that only the zero timestamp can make the result 0.
    if (e.type == SDL_MOUSEMOTION) e.motion.xrel = 5;
    e.common.timestamp = 0;
    EXPECT_EQ(convert_to_key(&e), 0) << std::hex << e.type;
  }
}

// Keyboard A gives Return on release only when no other mapped key was held or pressed since A
// went down. Otherwise, and for a second release, it gives its plain keycode. hold runs before
// each event to match the order in which SDL updates its state.
TEST_F(InputTest, KeyboardAConfirmsOnlyWhenPressedAlone) {
  input_init();
  const SDL_Scancode a = SDL_SCANCODE_A;  // the keyboard map's A
  const SDL_Scancode b = SDL_SCANCODE_B;  // its B
  auto feed = [](SDL_Event e) { return convert_to_key(&e); };

  // A alone: Return on release.
  hold(a, true);
  EXPECT_EQ(feed(key(SDL_KEYDOWN, a)), 0);
  hold(a, false);
  EXPECT_EQ(feed(key(SDL_KEYUP, a)), SDLK_RETURN);
  EXPECT_EQ(feed(key(SDL_KEYUP, a)), SDLK_a) << "the release disarms";

  // A while B is held: no Return.
  hold(b, true);
  hold(a, true);
  EXPECT_EQ(feed(key(SDL_KEYDOWN, a)), 0);
  hold(a, false);
  EXPECT_EQ(feed(key(SDL_KEYUP, a)), SDLK_a);
  hold(b, false);
  EXPECT_EQ(feed(key(SDL_KEYUP, b)), SDLK_b);

  // Another key pressed after A disarms it, even when released first.
  hold(a, true);
  EXPECT_EQ(feed(key(SDL_KEYDOWN, a)), 0);
  hold(b, true);
  EXPECT_EQ(feed(key(SDL_KEYDOWN, b)), 0);
  hold(b, false);
  EXPECT_EQ(feed(key(SDL_KEYUP, b)), SDLK_b);
  hold(a, false);
  EXPECT_EQ(feed(key(SDL_KEYUP, a)), SDLK_a);

  // B still held when A goes up: no Return.
  hold(a, true);
  EXPECT_EQ(feed(key(SDL_KEYDOWN, a)), 0);
  hold(b, true);
  hold(a, false);
  EXPECT_EQ(feed(key(SDL_KEYUP, a)), SDLK_a);
  hold(b, false);

  // An unmapped key held does not count.
  hold(SDL_SCANCODE_Q, true);
  hold(a, true);
  EXPECT_EQ(feed(key(SDL_KEYDOWN, a)), 0);
  hold(a, false);
  EXPECT_EQ(feed(key(SDL_KEYUP, a)), SDLK_RETURN);
  hold(SDL_SCANCODE_Q, false);
}

// Without an inputs file, init logs four lines and there are neither ports nor maps. Joypads log
// port 0 and stay untracked, keys pass the filter, joypad buttons are dropped as unknown, and key
// releases and axes still give navigation keys.
TEST_F(InputTest, WithoutConfigKeysPassAndJoypadsAreUntracked) {
  tree_.remove("/usr/share/configs/common/inputs.json");
  CaptureStderr();
  input_init();
  EXPECT_EQ(GetCapturedStderr(),
            "config file: " + tree_.path("/usr/share/configs/common/inputs.json") + " parse failed!\n"
            "WARNING: error load the inputs' config.\n"
            "WARNING: ports info get failed.\n"
            "WARNING: the key map of the keyboard is unknown.\n");
  CaptureStderr();
  SDL_JoystickID pad = plug("pad", kVendor, kProduct, "usb-1c1b000.ohci-1/input0");
  EXPECT_EQ(GetCapturedStderr(), "USB port 0 is pluged in.\n");
  EXPECT_EQ(check_joystick(0), 0);

  SDL_Event k = key(SDL_KEYDOWN, SDL_SCANCODE_RETURN);
  EXPECT_EQ(global_event_filter(nullptr, &k), 1);
  SDL_Event b = button(SDL_JOYBUTTONDOWN, pad, 2);
  CaptureStderr();
  EXPECT_EQ(global_event_filter(nullptr, &b), 0);
  EXPECT_EQ(GetCapturedStderr(), "button from unknown joypad.\n");
  EXPECT_EQ(convert_to_key(&k), 0);
  SDL_Event up = key(SDL_KEYUP, SDL_SCANCODE_RETURN);
  EXPECT_EQ(convert_to_key(&up), SDLK_RETURN);
  // Axes of an untracked joypad still navigate.
  SDL_Event a = axis(1, 30000);
  EXPECT_EQ(convert_to_key(&a), SDLK_DOWN);
}

TEST_F(InputTest, InitPicksUpPresentJoypadsAndDestroyClosesThem) {
  const int first = attach("first", kVendor, kProduct, "usb-1c1b000.ohci-1/input0");
  const int second = attach("second", kVendor, kProduct, "usb-1c1c000.ehci-1/input0");
  attach("third", kVendor, kProduct, "usb-9/input0");
  CaptureStderr();
  // The joypads already present are taken from the highest device index down, so third logs first.
  // Each still lands in its own port.
  input_init();
  // From the highest device index down.
  EXPECT_EQ(GetCapturedStderr(), "USB port 0 is pluged in.\nUSB port 2 is pluged in.\nUSB port 1 is pluged in.\n");
  EXPECT_STREQ(get_joystick_name(0), "first");
  EXPECT_STREQ(get_joystick_name(1), "second");
  const SDL_JoystickID id0 = SDL_JoystickGetDeviceInstanceID(first);
  const SDL_JoystickID id1 = SDL_JoystickGetDeviceInstanceID(second);

  CaptureStderr();
  // Destroy empties slot 1 before slot 0, and every joypad, including the untracked third, is
  // closed.
  input_destroy();
  const std::string type = std::to_string(SDL_JOYSTICK_TYPE_GAMECONTROLLER);
  EXPECT_EQ(GetCapturedStderr(), "remove 1 instance_id=" + std::to_string(id1) + " type=" + type +
                                     "\nUSB port 2 is plugged out.\n"
                                     "remove 0 instance_id=" + std::to_string(id0) + " type=" + type +
                                     "\nUSB port 1 is plugged out.\n");
  for (int i = 0; i < SDL_NumJoysticks(); ++i)
    EXPECT_EQ(SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(i)), nullptr) << "still open: " << i;
  EXPECT_EQ(check_joystick(0) + check_joystick(1), 0);

  // After destroy: no map, no slots.
  SDL_Event k = key(SDL_KEYDOWN, SDL_SCANCODE_RETURN);
  EXPECT_EQ(global_event_filter(nullptr, &k), 1);
  SDL_Event b = button(SDL_JOYBUTTONDOWN, id0, 2);
  CaptureStderr();
  EXPECT_EQ(global_event_filter(nullptr, &b), 0);
  EXPECT_EQ(GetCapturedStderr(), "button from unknown joypad.\n");
}

// Before input_init, keys pass and key releases give their keycode. Joypad buttons have no slot
// and are dropped.
TEST_F(InputTest, BeforeInitKeysPassAndKeyUpGivesTheKeycode) {
  SDL_Event k = key(SDL_KEYDOWN, SDL_SCANCODE_RETURN);
  EXPECT_EQ(global_event_filter(nullptr, &k), 1);
  SDL_Event up = key(SDL_KEYUP, SDL_SCANCODE_TAB);
  EXPECT_EQ(convert_to_key(&up), SDLK_TAB);
  SDL_Event b = button(SDL_JOYBUTTONDOWN, 0, 2);
  CaptureStderr();
  EXPECT_EQ(global_event_filter(nullptr, &b), 0);
  EXPECT_EQ(GetCapturedStderr(), "button from unknown joypad.\n");
}

}  // namespace
