/*
 * Turns SDL keyboard and joystick events into button codes for the push_button and pop_button
 * hooks and into navigation keycodes, and tracks up to two joypads by the USB port their physical
 * path starts with. input_init loads the configuration (keyboard key map, port prefix pairs) and
 * adds the joysticks SDL already lists. After that, global_event_filter keeps the slots current on
 * device add and remove events. All state lives in one function-local InputState, and only each
 * slot's joystick pointer is atomic, for check_joystick callers on other threads. input_destroy
 * closes the joysticks this module opened and releases the configuration.
 */
#include "wq_input.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board_root.h"
#include "joystick_path.h"
#include "wq_base.h"

#define INPUT_LOG(level, ...) wq_log("src/modules/wqinput/wq_input", __func__, __LINE__, "INPUT", level, __VA_ARGS__)

namespace {

constexpr int kPortCount = 2;
// Axis values from -2000 to 2000 count as a centred stick; see axis_key.
constexpr int kAxisDeadZone = 2000;
constexpr size_t kPhysSize = 256;
// Indexed by slot: slot 0 gives the USB port 1 bit, slot 1 the USB port 2 bit.
constexpr int kPortBits[kPortCount] = {BUTTON_SOURCE_USB_PORT1, BUTTON_SOURCE_USB_PORT2};

struct port_slot {
  // -1 while empty; get_port_by_id only trusts it together with a non-null joystick.
  SDL_JoystickID instance_id = -1;
  // Read by check_joystick from other threads; one word.
  std::atomic<SDL_Joystick*> joystick{nullptr};
  // Null when the configuration has no map for this vendor and product, so every button of that
  // pad is treated as unknown.
  key_map* map = nullptr;
  device_id id = {0, 0};
  std::string name;
};

struct InputState {
  inputs_config* config = nullptr;
  key_map* keyboard = nullptr;
  port_pair* ports = nullptr;
  int port_count = 0;
  // Slot i holds the pad on USB port i+1.
  port_slot slots[kPortCount];
  // Set by a keyboard A press with no other mapped key held, and consumed by the A release in
  // convert_to_key.
  bool a_key_armed = false;
  // Stays true while a stick is past the dead zone after it produced a key, so one tilt gives one
  // key.
  bool axis_latched = false;
};

InputState& state() {
  static InputState s;
  return s;
}

void clear_slot(port_slot& slot) {
  slot.joystick = nullptr;
  slot.instance_id = -1;
  slot.map = nullptr;
  slot.id = {0, 0};
  slot.name.clear();
}

bool has_prefix(const char* text, const char* prefix) {
  // A null prefix never matches, so a pair with a missing port name is skipped on that side.
  return prefix != nullptr && strncmp(text, prefix, strlen(prefix)) == 0;
}

// USB port number (1 or 2) whose prefix starts the physical path, 0 for none.
// Pairs in order, port1 before port2 within a pair; the first match wins.
int port_of(const char* phys) {
  // Example: with pairs {P,Q} and {R,S}, a path starting with S is checked against P, Q and R
  // first and then yields 2.
  const InputState& s = state();
  for (int i = 0; i < s.port_count; ++i) {
    if (has_prefix(phys, s.ports[i].port1)) return 1;
    if (has_prefix(phys, s.ports[i].port2)) return 2;
  }
  return 0;
}

// Key-map index of a joypad button or keyboard scancode, -1 for none.
int map_index(const key_map* map, int code) {
  if (map == nullptr) return -1;
  for (int i = 0; i < KEY_MAP_BUTTONS; ++i) {
    if (map->keys[i] == code) return i;
  }
  return -1;
}

// 0 bytes in the keyboard map mark buttons without a key.
int keyboard_index(SDL_Scancode scancode) {
  // Unused map entries hold 0, which equals SDL_SCANCODE_UNKNOWN, so an unknown scancode would
  // otherwise match them.
  return scancode == SDL_SCANCODE_UNKNOWN ? -1 : map_index(state().keyboard, scancode);
}

// Only the low byte counts: an answer of 0x101 drops the event, while 0 or 2 keeps it.
bool hook_drops(int answer) { return (answer & 0xFF) == 1; }

void on_joystick_add(int device_index) {
  if (device_index < 0) return;
  const char* node = SDL_JoystickDevicePathForIndex(device_index);
  char phys[kPhysSize] = {};
  if (node == nullptr || evdev_get_phys(node, phys, sizeof phys) < 0) {
    SDL_JoystickOpen(device_index);  // untracked
    return;
  }
  InputState& s = state();
  // With no port pairs loaded, every device ends up on port 0 and is opened but not tracked.
  const int port = s.port_count > 0 ? port_of(phys) : 0;
  INPUT_LOG(0, "USB port %d is pluged in.\n", port);
  SDL_Joystick* joystick = SDL_JoystickOpen(device_index);
  if (port == 0 || joystick == nullptr) return;

  // A second pad on the same port overwrites the slot; the earlier one stays open, with no slot
  // referring to it.
  port_slot& slot = s.slots[port - 1];
  slot.instance_id = SDL_JoystickInstanceID(joystick);
  const char* name = SDL_JoystickNameForIndex(device_index);
  slot.name = name != nullptr ? name : "";
  slot.id.vendor = SDL_JoystickGetVendor(joystick);
  slot.id.product = SDL_JoystickGetProduct(joystick);
  slot.map = nullptr;
  // The map is forced back to null on a failed lookup, so the pad's buttons are all reported as
  // unknown.
  if (!get_key_map(s.config, &slot.map, &slot.id)) {
    slot.map = nullptr;
    INPUT_LOG(1, "WARNING: the key map of the joypad(%04x:%04x) is unknown!\n", slot.id.vendor, slot.id.product);
  }
  // Published last, so a non-null pointer seen by check_joystick comes with the name and id
  // already written.
  slot.joystick = joystick;
}

// Returns the slot index (0 or 1), not the USB port number.
int get_port_by_id(SDL_JoystickID instance_id) {
  if (instance_id < 0) {
    INPUT_LOG(3, "invalid instance id.\n");
    return -1;
  }
  for (int i = 0; i < kPortCount; ++i) {
    const port_slot& slot = state().slots[i];
    if (slot.joystick.load() != nullptr && slot.instance_id == instance_id) return i;
  }
  return -1;
}

void on_joystick_remove(SDL_JoystickID instance_id) {
  if (instance_id < 0) return;
  SDL_Joystick* joystick = SDL_JoystickFromInstanceID(instance_id);
  // SDL only returns joysticks that are open, so a device this module never opened is ignored.
  if (joystick == nullptr) return;
  for (int i = 0; i < kPortCount; ++i) {
    port_slot& slot = state().slots[i];
    if (slot.joystick.load() == nullptr || slot.instance_id != instance_id) continue;
    INPUT_LOG(0, "remove %d instance_id=%d type=%d\n", i, instance_id, static_cast<int>(SDL_JoystickGetType(joystick)));
    INPUT_LOG(0, "USB port %d is plugged out.\n", i + 1);
    clear_slot(slot);
    break;
  }
  // Closed whether or not a slot held it, which also covers joysticks opened untracked in
  // on_joystick_add.
  SDL_JoystickClose(joystick);
}

// No mapped keyboard key other than A is held.
bool only_a_key(const key_map* map) {
  int count = 0;
  const Uint8* keys = SDL_GetKeyboardState(&count);
  if (keys == nullptr) return true;
  for (int i = 0; i < KEY_MAP_BUTTONS; ++i) {
    const int key = map->keys[i];
    // Map codes at or beyond the size of SDL's key state array are skipped so the lookup stays
    // inside it.
    if (key == 0 || key == map->keys[KEY_MAP_A] || key >= count) continue;
    if (keys[key]) return false;
  }
  return true;
}

// Example: axis 4 at 15000 gives 4 % 3 = 1, so SDLK_DOWN; later motion returns 0 until the value
// comes back within ±2000. Axes 2 and 5 give no key.
int axis_key(const SDL_JoyAxisEvent& axis) {
  InputState& s = state();
  const int value = axis.value;
  if (value >= -kAxisDeadZone && value <= kAxisDeadZone) {
    s.axis_latched = false;
    return 0;
  }
  if (s.axis_latched) return 0;
  s.axis_latched = true;
  switch (axis.axis % 3) {
    case 0: return value < 0 ? SDLK_LEFT : SDLK_RIGHT;
    case 1: return value < 0 ? SDLK_UP : SDLK_DOWN;
    default: return 0;
  }
}

int hat_key(Uint8 value) {
  // Diagonal hat positions match no case and give 0.
  switch (value) {
    case SDL_HAT_UP: return SDLK_UP;
    case SDL_HAT_RIGHT: return SDLK_RIGHT;
    case SDL_HAT_DOWN: return SDLK_DOWN;
    case SDL_HAT_LEFT: return SDLK_LEFT;
    default: return 0;
  }
}

}  // namespace

// Without a replacement, both hooks answer 0, which keeps every event.
extern "C" __attribute__((weak)) int push_button(int button_code) {
  (void)button_code;
  return 0;
}

extern "C" __attribute__((weak)) int pop_button(int button_code) {
  (void)button_code;
  return 0;
}

extern "C" __attribute__((weak)) void update_loop(void) {}

extern "C" void input_init(void) {
  InputState& s = state();
  // Calling init again first releases the configuration loaded before.
  if (s.config != nullptr) release_inputs(s.config);  // a second init reloads
  s.config = init_inputs(board_path(INPUTS_CONFIG_PATH).c_str());
  if (s.config == nullptr) INPUT_LOG(1, "WARNING: error load the inputs' config.\n");
  s.ports = nullptr;
  s.port_count = 0;
  // On failure no port pairs remain, so joypads are opened but never tracked.
  if (!get_ports(s.config, &s.ports, &s.port_count)) {
    s.ports = nullptr;
    s.port_count = 0;
    INPUT_LOG(1, "WARNING: ports info get failed.\n");
  }
  s.keyboard = nullptr;
  if (!get_key_map(s.config, &s.keyboard, nullptr)) {
    s.keyboard = nullptr;
    INPUT_LOG(1, "WARNING: the key map of the keyboard is unknown.\n");
  }
  for (port_slot& slot : s.slots) clear_slot(slot);
  // A stick left tilted or an A key held under an earlier init says nothing
  // about this one.
  s.a_key_armed = false;
  s.axis_latched = false;
  // Highest index first: when two devices match the same port, the lowest index is added last and
  // keeps the slot.
  for (int i = SDL_NumJoysticks() - 1; i >= 0; --i) on_joystick_add(i);
}

extern "C" void input_destroy(void) {
  InputState& s = state();
  for (int i = SDL_NumJoysticks() - 1; i >= 0; --i) {
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    if (id < 0) continue;
    // Close every reference this module opened (one per add).
    on_joystick_remove(id);
  }
  for (port_slot& slot : s.slots) clear_slot(slot);
  release_inputs(s.config);
  s.config = nullptr;
  s.keyboard = nullptr;
  s.ports = nullptr;
  s.port_count = 0;
}

extern "C" int global_event_filter(void* userdata, SDL_Event* event) {
  (void)userdata;
  if (event == nullptr) return 1;
  switch (event->type) {
    case SDL_QUIT:
      INPUT_LOG(1, "[VALUE] Ctrl + C exit.\n");
      update_loop();
      // The quit event is dropped once update_loop has run.
      return 0;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const int i = keyboard_index(event->key.keysym.scancode);
      if (i < 0) return 1;
      // Example: keyboard map index 3 gives 0x20000003.
      const int code = BUTTON_SOURCE_KEYBOARD | i;
      const int answer = event->type == SDL_KEYDOWN ? push_button(code) : pop_button(code);
      return hook_drops(answer) ? 0 : 1;
    }
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: {
      const bool down = event->type == SDL_JOYBUTTONDOWN;
      const int port = get_port_by_id(event->jbutton.which);
      // Joypad button events from untracked pads, and unmapped buttons, are dropped without
      // reaching the hooks.
      if (port < 0) {
        INPUT_LOG(1, "button from unknown joypad.\n");
        return 0;
      }
      const int i = map_index(state().slots[port].map, event->jbutton.button);
      if (i < 0) {
        if (down) INPUT_LOG(1, "unknown button: %d\n", event->jbutton.button);
        return 0;
      }
      // Example: map index 2 on slot 1 gives 0x40000002.
      const int code = kPortBits[port] | i;
      if (down) {
        push_button(code);  // a joypad press always passes
        return 1;
      }
      return hook_drops(pop_button(code)) ? 0 : 1;
    }
    case SDL_JOYDEVICEADDED:
      on_joystick_add(event->jdevice.which);
      // Device events are handled here and never reach the event queue.
      return 0;
    case SDL_JOYDEVICEREMOVED:
      on_joystick_remove(event->jdevice.which);
      return 0;
    default:
      return 1;
  }
}

extern "C" int convert_to_key(const SDL_Event* event) {
  // Events with a zero timestamp produce no key.
  if (event == nullptr || event->common.timestamp == 0) return 0;
  InputState& s = state();
  switch (event->type) {
    case SDL_KEYDOWN:
      if (s.keyboard != nullptr) {
        const int a = s.keyboard->keys[KEY_MAP_A];
        // Any other key press re-evaluates this and disarms A, as does an A press while another
        // mapped key is held.
        s.a_key_armed = a != 0 && event->key.keysym.scancode == a && only_a_key(s.keyboard);
      }
      return 0;
    case SDL_KEYUP: {
      const bool is_a = s.keyboard != nullptr && s.keyboard->keys[KEY_MAP_A] != 0 &&
                        event->key.keysym.scancode == s.keyboard->keys[KEY_MAP_A];
      if (is_a) {
        // Checked again at release, so another mapped key pressed after A turns the release into
        // A's own keycode instead of Return.
        const bool confirm = s.a_key_armed && only_a_key(s.keyboard);
        s.a_key_armed = false;
        if (confirm) return SDLK_RETURN;
      }
      // Other keys, and an A release that is not confirmed, return their own SDL keycode.
      return event->key.keysym.sym;
    }
    case SDL_MOUSEMOTION:
      // Only horizontal mouse motion pages; vertical motion gives 0.
      if (event->motion.xrel < 0) return SDLK_PAGEUP;
      if (event->motion.xrel > 0) return SDLK_PAGEDOWN;
      return 0;
    case SDL_JOYAXISMOTION:
      return axis_key(event->jaxis);
    case SDL_JOYHATMOTION:
      return hat_key(event->jhat.value);
    case SDL_JOYBUTTONUP: {
      const int port = get_port_by_id(event->jbutton.which);
      if (port < 0) return 0;
      const key_map* map = s.slots[port].map;
      if (map == nullptr) return 0;
      // Only releases are mapped: A gives Return, B gives Escape, and any other button gives 0.
      if (event->jbutton.button == map->keys[KEY_MAP_A]) return SDLK_RETURN;
      if (event->jbutton.button == map->keys[KEY_MAP_B]) return SDLK_ESCAPE;
      return 0;
    }
    default:
      return 0;
  }
}

extern "C" int check_joystick(unsigned port) {
  // The port is unsigned, so a caller's -1 wraps to a large value and fails the bound.
  return port < kPortCount && state().slots[port].joystick.load() != nullptr ? 1 : 0;
}

extern "C" const char* get_joystick_name(unsigned port) {
  if (!check_joystick(port)) return nullptr;
  // Points into the slot's string, which stays valid until the slot is cleared or filled again by
  // another add.
  return state().slots[port].name.c_str();
}

extern "C" const device_id* get_joystick_device_id(unsigned port) {
  if (!check_joystick(port)) return nullptr;
  return &state().slots[port].id;
}
