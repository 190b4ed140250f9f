/*
 * Sets up each input test. SetUp writes kTestInputsJson into the board tree as the inputs file,
 * starts SDL's joystick subsystem and swaps the platform joystick lookups for fake_path and
 * fake_phys. Those two answer from the devices() map, which attach fills before it creates an SDL
 * virtual joypad. plug then feeds the added event straight to global_event_filter, as SDL's own
 * dispatch would. TearDown undoes the steps in reverse order: input_destroy runs while the joypads
 * still exist, then the virtual joypads are detached, SDL quits, the lookups are replaced with
 * nullptr and the map is emptied. Every event builder goes through plain, so each built event has
 * a nonzero timestamp.
 */
#include "input_fixture.h"

#include <cstring>

#include "joystick_path.h"
#include "wq_input.h"

// The port prefixes overlap on purpose: "usb-1c1b" starts "usb-1c1b000.ohci-2", which also matches
// port1 of the second pair. This lets the tests check which pair wins. The "0" map is the
// keyboard's, and the other is the joypad 0810:0001 of the header.
const char kTestInputsJson[] = R"({
  "ports": [
    { "port1": "usb-1c1b000.ohci-1", "port2": "usb-1c1b" },
    { "port1": "usb-1c1b000", "port2": "usb-1c1c000.ehci" }
  ],
  "behavior": { "comfirm": "A", "cancel": "B" },
  "key-map": {
    "0": { "A": 4, "B": 5, "Select": 43, "Start": 44, "Home": 102 },
    "8100001": { "A": 2, "B": 1, "C": 6, "X": 3, "Y": 0, "Z": 7,
                 "Select": 8, "Start": 9, "Home": 12, "Reserved": 13 }
  }
})";

namespace {

// phys is what fake_phys reports for the joypad's node. When openable is false, the node exists
// but fake_phys fails, as for Node::kUnopenable.
struct FakeDevice {
  std::string phys;
  bool openable;
};

// Joypad name -> how its lookups answer. Node paths are "/dev/input/<name>".
std::map<std::string, FakeDevice>& devices() {
  // A function-local static, so the map exists on first use and lasts across tests; TearDown
  // clears it.
  static std::map<std::string, FakeDevice> d;
  return d;
}

// Maps an SDL device index to a node path by joypad name. It gives nullptr when SDL has no name or
// when attach stored nothing (Node::kNone). The result points into one static string, so each call
// overwrites the path of the previous one.
const char* fake_path(int device_index) {
  static std::string node;
  const char* name = SDL_JoystickNameForIndex(device_index);
  if (name == nullptr || devices().count(name) == 0) return nullptr;
  node = std::string("/dev/input/") + name;
  return node.c_str();
}

// Recovers the joypad name by cutting off the "/dev/input/" prefix. It gives -1 for an unknown or
// unopenable node; otherwise it copies phys, truncated to size, and gives 0.
int fake_phys(const char* node, char* phys, size_t size) {
  const std::string prefix = "/dev/input/";
  auto it = devices().find(std::string(node).substr(prefix.size()));
  if (it == devices().end() || !it->second.openable) return -1;
  snprintf(phys, size, "%s", it->second.phys.c_str());
  return 0;
}

}  // namespace

void InputTest::SetUp() {
  tree_.write("/usr/share/configs/common/inputs.json", kTestInputsJson);
  ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
  joystick_lookups_replace(fake_path, fake_phys);
}

void InputTest::TearDown() {
  // input_destroy must run while the joypads still exist so that it can close those it opened.
  // Detaching goes from the highest index down so that each removal leaves the indices still to be
  // visited in place.
  input_destroy();
  for (int i = SDL_NumJoysticks() - 1; i >= 0; --i) {
    if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
  }
  SDL_Quit();
  joystick_lookups_replace(nullptr, nullptr);
  devices().clear();
}

int InputTest::attach(const std::string& name, Uint16 vendor, Uint16 product, const std::string& phys,
                      Node node) {
  // The fake node must be in place before attaching, because SDL can post the added event during
  // the attach (the live filter test depends on this).
  if (node != Node::kNone) devices()[name] = FakeDevice{phys, node == Node::kEvdev};
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  // Six axes and one hat cover the navigation tests (axis 5 is used). Sixteen buttons cover the
  // map's highest button, 13.
  desc.naxes = 6;
  desc.nbuttons = 16;
  desc.nhats = 1;
  desc.vendor_id = vendor;
  desc.product_id = product;
  desc.name = name.c_str();  // SDL copies the name
  // Returns the new device index, or -1 on failure.
  int index = SDL_JoystickAttachVirtualEx(&desc);
  EXPECT_GE(index, 0) << SDL_GetError();
  return index;
}

SDL_JoystickID InputTest::plug(const std::string& name, Uint16 vendor, Uint16 product, const std::string& phys,
                               Node node) {
  int index = attach(name, vendor, product, phys, node);
  // For an added event, SDL puts the device index in which, not an instance id.
  SDL_Event added = device(SDL_JOYDEVICEADDED, index);
  // The filter consumes the added event (returns 0) after it has opened and placed the joypad.
  EXPECT_EQ(global_event_filter(nullptr, &added), 0);
  return SDL_JoystickGetDeviceInstanceID(index);
}

// A linear scan over the attached joypads; -1 when none has that instance id.
int InputTest::index_of(SDL_JoystickID id) {
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
  }
  return -1;
}

SDL_Event InputTest::plain(Uint32 type) {
  SDL_Event e;
  SDL_zero(e);
  e.type = type;
  e.common.timestamp = 1000;  // 0 would hide the event from the navigation
  return e;
}

SDL_Event InputTest::key(Uint32 type, SDL_Scancode scancode) {
  SDL_Event e = plain(type);
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = scancode;
  // The keycodes of the US layout, for the keys the tests use.
  e.key.keysym.sym = SDL_SCANCODE_TO_KEYCODE(scancode);
  // SDL_SCANCODE_TO_KEYCODE sets the scancode mask bit. These named keys and the letters get their
  // character keycodes instead, so that key releases compare equal to SDLK_RETURN, SDLK_a and so
  // on. Other keys, such as power, keep the masked code.
  if (scancode == SDL_SCANCODE_RETURN) e.key.keysym.sym = SDLK_RETURN;
  if (scancode == SDL_SCANCODE_ESCAPE) e.key.keysym.sym = SDLK_ESCAPE;
  if (scancode == SDL_SCANCODE_TAB) e.key.keysym.sym = SDLK_TAB;
  if (scancode == SDL_SCANCODE_SPACE) e.key.keysym.sym = SDLK_SPACE;
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
    e.key.keysym.sym = SDLK_a + (scancode - SDL_SCANCODE_A);
  return e;
}

SDL_Event InputTest::button(Uint32 type, SDL_JoystickID which, Uint8 b) {
  SDL_Event e = plain(type);
  e.jbutton.which = which;
  e.jbutton.button = b;
  e.jbutton.state = type == SDL_JOYBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  return e;
}

// which holds the device index for added events and the instance id for removed ones.
SDL_Event InputTest::device(Uint32 type, Sint32 which) {
  SDL_Event e = plain(type);
  e.jdevice.which = which;
  return e;
}

// The axis index and value are the only fields set. which stays 0, as it does for hat.
SDL_Event InputTest::axis(Uint8 a, Sint16 value) {
  SDL_Event e = plain(SDL_JOYAXISMOTION);
  e.jaxis.axis = a;
  e.jaxis.value = value;
  return e;
}

SDL_Event InputTest::hat(Uint8 value) {
  SDL_Event e = plain(SDL_JOYHATMOTION);
  e.jhat.value = value;
  return e;
}

void InputTest::hold(SDL_Scancode scancode, bool down) {
  // SDL keeps the key state in a plain array of its own.
  Uint8* state = const_cast<Uint8*>(SDL_GetKeyboardState(nullptr));
  // The module reads this array to decide whether A was pressed alone, so tests set it before
  // feeding the matching event.
  state[scancode] = down ? 1 : 0;
}
