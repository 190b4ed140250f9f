// Hotkeys driven through the real input filter, as the menu program gets
// them: keyboard keys and joypad buttons pushed as SDL events.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "captured_output.h"
#include "launcher.h"

namespace {

// Hotkey bits of the fixture's buttons (index in button_table).
constexpr int kPort1A = 1 << 0;
constexpr int kPort1B = 1 << 1;
constexpr int kPort2A = 1 << 10;
constexpr int kPort2B = 1 << 11;
constexpr int kKeyA = 1 << 20;
constexpr int kKeyB = 1 << 21;
constexpr int kKeySelect = 1 << 26;
// Joypad buttons of the fixture's key map.
constexpr Uint8 kPadA = 2;
constexpr Uint8 kPadB = 1;
constexpr Uint8 kPadX = 3;

struct Call {
  int id;
  Uint32 at;
};
std::vector<Call> g_calls;

void record_call(int id, menu_info* menu, menu_entry* entry) {
  (void)menu;
  (void)entry;
  g_calls.push_back({id, SDL_GetTicks()});
}

std::vector<int> called_ids() {
  std::vector<int> ids;
  for (const Call& c : g_calls) ids.push_back(c.id);
  return ids;
}

class HandlerHotkeys : public Launcher {
 protected:
  void SetUp() override {
    Launcher::SetUp();
    g_calls.clear();
  }

  // The two buttons of a pair hotkey, pressed through one source.
  struct Pair {
    const char* name;
    int id;
    std::function<bool(int which, bool down, bool repeat)> send;
    bool press_completing_kept;  // joypad presses always pass the filter
  };

  Pair keyboard_pair() {
    return {"keyboard", kKeyA | kKeyB,
            [](int which, bool down, bool repeat) {
              const SDL_Scancode sc = which == 0 ? SDL_SCANCODE_A : SDL_SCANCODE_B;
              return down ? key_down(sc, repeat) : key_up(sc);
            },
            false};
  }
  Pair joypad_pair(SDL_JoystickID pad, int port) {
    return {port == 1 ? "joypad port 1" : "joypad port 2", port == 1 ? kPort1A | kPort1B : kPort2A | kPort2B,
            [pad](int which, bool down, bool) {
              const Uint8 b = which == 0 ? kPadA : kPadB;
              return down ? joy_down(pad, b) : joy_up(pad, b);
            },
            true};
  }

  // Holds both buttons of the pair for at least `hold_ms` of SDL ticks as the
  // handler sees them, then calls `before_release`; returns the longest the
  // hold can have lasted.
  Uint32 hold_pair(const Pair& pair, Uint32 hold_ms, const std::function<void()>& before_release = [] {}) {
    const Uint32 before = SDL_GetTicks();
    pair.send(0, true, false);
    pair.send(1, true, false);
    const Uint32 pressed = SDL_GetTicks();
    while (SDL_GetTicks() - pressed < hold_ms) SDL_Delay(5);
    before_release();
    pair.send(0, false, false);
    return SDL_GetTicks() - before;
  }
};

TEST_F(HandlerHotkeys, PairActsWhenItsLastButtonGoesDownAndSwallowsItsReleases) {
  const SDL_JoystickID pad = plug_port1();
  for (const Pair& pair : {keyboard_pair(), joypad_pair(pad, 1)}) {
    SCOPED_TRACE(pair.name);
    g_calls.clear();
    clear_hotkeys();
    CapturedStderr err;
    ASSERT_EQ(reg_hotkeys_by_id(pair.id, record_call, nullptr, nullptr), 1);

    EXPECT_TRUE(pair.send(0, true, false));  // A alone matches nothing
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(pair.send(1, true, false), pair.press_completing_kept);
    EXPECT_EQ(called_ids(), std::vector<int>{pair.id});
    EXPECT_FALSE(pair.send(0, false, false));
    EXPECT_FALSE(pair.send(1, false, false));

    // Afterwards A alone is an ordinary button again, and a release of a
    // button that is not held changes nothing.
    EXPECT_TRUE(pair.send(0, true, false));
    EXPECT_TRUE(pair.send(0, false, false));
    EXPECT_TRUE(pair.send(1, false, false));
    EXPECT_EQ(g_record.held_count, 0);
    EXPECT_EQ(g_record.held_mask, 0);

    pair.send(0, true, false);
    EXPECT_EQ(pair.send(1, true, false), pair.press_completing_kept);
    pair.send(1, false, false);
    pair.send(0, false, false);
    EXPECT_EQ(called_ids(), (std::vector<int>{pair.id, pair.id}));
    EXPECT_EQ(err.text(), pair.id == kKeyA + kKeyB ? "reg hotkey id 0x300000\n" : "reg hotkey id 0x3\n");
  }
}

// Key auto-repeat sends further key-downs of the held key: they must neither
// restart the hold time nor count as more buttons.
TEST_F(HandlerHotkeys, KeyRepeatsLeaveALongPressAndLaterKeysAlone) {
  ASSERT_EQ(reg_hotkeys_by_id(kKeyA | kKeyB, record_call, nullptr, nullptr), 1);
  ASSERT_EQ(hotkeys_set_longpress(kKeyA | kKeyB, 40), 1);

  EXPECT_TRUE(key_down(SDL_SCANCODE_A));
  EXPECT_FALSE(key_down(SDL_SCANCODE_B));
  const Uint32 pressed = SDL_GetTicks();
  while (SDL_GetTicks() - pressed < 80) {
    EXPECT_FALSE(key_down(SDL_SCANCODE_B, true));  // swallowed like its first press
    SDL_Delay(10);
  }
  EXPECT_EQ(g_record.held_count, 2);
  EXPECT_FALSE(key_up(SDL_SCANCODE_B));
  EXPECT_EQ(called_ids(), std::vector<int>{kKeyA | kKeyB});
  EXPECT_FALSE(key_up(SDL_SCANCODE_A));

  // A repeat of a key whose press passed passes too.
  EXPECT_TRUE(key_down(SDL_SCANCODE_TAB));
  EXPECT_TRUE(key_down(SDL_SCANCODE_TAB, true));
  EXPECT_TRUE(key_up(SDL_SCANCODE_TAB));
  EXPECT_EQ(g_record.held_count, 0);
  EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(HandlerHotkeys, LongPressActsOnceAtTheFirstReleaseAfterItsHoldTime) {
  const SDL_JoystickID pad = plug_port2();
  const Pair pair = joypad_pair(pad, 2);
  struct Case {
    int slot;  // slots taken by other hotkeys before it
    unsigned longpress;
    Uint32 hold;
    bool acts;
  };
  const Case cases[] = {{0, 30, 60, true}, {3, 30, 60, true}, {0, 60000, 0, false}, {3, 60000, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c.slot) + ", long press " + std::to_string(c.longpress));
    g_calls.clear();
    clear_hotkeys();
    CapturedStderr quiet;
    for (int i = 0; i < c.slot; ++i) reg_hotkeys_by_id(kKeySelect << i, record_call, nullptr, nullptr);
    ASSERT_EQ(reg_hotkeys_by_id(pair.id, record_call, nullptr, nullptr), 1);
    ASSERT_EQ(g_record.slots[c.slot].id, pair.id);
    ASSERT_EQ(hotkeys_set_longpress(pair.id, c.longpress), 1);

    // A release of a button that is not held is no release of the hotkey.
    hold_pair(pair, c.hold, [&] {
      EXPECT_TRUE(joy_up(pad, kPadX));
      EXPECT_TRUE(g_calls.empty());
    });
    EXPECT_EQ(called_ids(), c.acts ? std::vector<int>{pair.id} : std::vector<int>{});
    EXPECT_FALSE(pair.send(1, false, false));  // the second release is swallowed and acts no more
    EXPECT_EQ(g_calls.size(), c.acts ? 1u : 0u);
    EXPECT_EQ(g_record.held_count, 0);
    EXPECT_EQ(g_record.consumed, 0);
  }
}

TEST_F(HandlerHotkeys, LongPressOfTwoSecondsHeldTwoAndAHalfActsHeldOneDoesNot) {
  const SDL_JoystickID pad = plug_port1();
  const Pair pair = joypad_pair(pad, 1);
  CapturedStderr quiet;
  ASSERT_EQ(reg_hotkeys_by_id(pair.id, record_call, nullptr, nullptr), 1);
  ASSERT_EQ(hotkeys_set_longpress(pair.id, 2000), 1);

  hold_pair(pair, 2500);
  EXPECT_EQ(called_ids(), std::vector<int>{pair.id});
  EXPECT_FALSE(pair.send(1, false, false));

  g_calls.clear();
  const Uint32 longest = hold_pair(pair, 1000);
  EXPECT_FALSE(pair.send(1, false, false));
  // Only a machine stalled for a whole second could make this hold count.
  if (longest < 2000) {
    EXPECT_TRUE(g_calls.empty());
  }
}

TEST_F(HandlerHotkeys, CodesOutsideTheTableChangeNothing) {
  ASSERT_EQ(push_button(BUTTON_SOURCE_KEYBOARD | KEY_MAP_A), 0);  // one button held
  const hotkey_record before = g_record;
  for (unsigned code : {0x10000000u, 0x2000000Au, 0x8000000Au, 0x4000001Fu, 0u, 0xE0000000u}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(push_button(static_cast<int>(code)), 0);
    EXPECT_EQ(pop_button(static_cast<int>(code)), 0);
    EXPECT_EQ(g_record.held_mask, before.held_mask);
    EXPECT_EQ(g_record.held_count, 1);
  }

  struct IdCase {
    std::vector<int> codes;
    int id;
    std::string message;
  };
  const std::vector<IdCase> ids = {
      {{}, 0, ""},
      {{static_cast<int>(0x80000000u), static_cast<int>(0x80000001u)}, 0x3, ""},
      {{0x20000009, 0x40000008, static_cast<int>(0x80000007u)}, (1 << 29) | (1 << 18) | (1 << 7), ""},
      {{0x20000000, 0x10000000}, 0, "register hotkeys failed: Invalid button. 0x10000000\n"},
  };
  for (const IdCase& c : ids) {
    CapturedStderr err;
    int id = -1;
    switch (c.codes.size()) {
      case 0: id = caculate_id(0); break;
      case 2: id = caculate_id(2, c.codes[0], c.codes[1]); break;
      case 3: id = caculate_id(3, c.codes[0], c.codes[1], c.codes[2]); break;
    }
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(err.text(), c.message);
  }

  CapturedStderr err;
  EXPECT_EQ(reg_hotkeys_by_keys(record_call, nullptr, nullptr, 2, 0x20000000, 0x10000000), 0);
  EXPECT_EQ(reg_hotkeys_by_keys(record_call, nullptr, nullptr, 0), 0);
  EXPECT_EQ(err.text(), "register hotkeys failed: Invalid button. 0x10000000\n");
  for (const hotkey_slot& slot : g_record.slots) EXPECT_EQ(slot.id, 0);
}

void other_call(int id, menu_info* menu, menu_entry* entry) {
  (void)menu;
  (void)entry;
  g_calls.push_back({-id, SDL_GetTicks()});
}

TEST_F(HandlerHotkeys, RegistrationKeepsOneSlotPerIdAndFillsHoles) {
  CapturedStderr quiet;
  const int a = BUTTON_SOURCE_KEYBOARD | KEY_MAP_A;
  std::vector<int> ids;
  for (int i = 0; i < HOTKEY_SLOTS; ++i) ids.push_back(1 << (20 + i));
  for (int id : ids) ASSERT_EQ(reg_hotkeys_by_id(id, record_call, nullptr, nullptr), 1);
  EXPECT_EQ(reg_hotkeys_by_id(1 << 28, record_call, nullptr, nullptr), 0);  // a ninth id
  EXPECT_EQ(reg_hotkeys_by_id(0, record_call, nullptr, nullptr), 0);

  ASSERT_EQ(hotkeys_set_longpress(ids[4], 500), 1);
  ASSERT_EQ(unreg_hotkeys_by_id(ids[2]), 1);
  EXPECT_EQ(unreg_hotkeys_by_id(ids[2]), 0);
  EXPECT_EQ(unreg_hotkeys_by_id(0), 0);

  // Registered again: its own slot, not the hole, and no long press.
  EXPECT_EQ(reg_hotkeys_by_id(ids[4], other_call, nullptr, nullptr), 1);
  EXPECT_EQ(g_record.slots[4].id, ids[4]);
  EXPECT_EQ(g_record.slots[2].id, 0);
  EXPECT_EQ(push_button(BUTTON_SOURCE_KEYBOARD | 4), 1);
  EXPECT_EQ(pop_button(BUTTON_SOURCE_KEYBOARD | 4), 1);
  EXPECT_EQ(called_ids(), std::vector<int>{-ids[4]});

  EXPECT_EQ(reg_hotkeys_by_id(1 << 28, record_call, nullptr, nullptr), 1);
  EXPECT_EQ(g_record.slots[2].id, 1 << 28);
  EXPECT_EQ(unreg_hotkeys_by_id(ids[4]), 1);
  EXPECT_EQ(unreg_hotkeys_by_id(ids[4]), 0);  // no second slot held it

  // A long-press hotkey without a callback only swallows.
  ASSERT_EQ(reg_hotkeys_by_id(ids[7], nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(hotkeys_set_longpress(ids[7], 1), 1);
  EXPECT_EQ(push_button(BUTTON_SOURCE_KEYBOARD | 7), 1);
  SDL_Delay(5);
  EXPECT_EQ(pop_button(BUTTON_SOURCE_KEYBOARD | 7), 1);

  EXPECT_EQ(hotkeys_set_longpress(ids[4], 100), 0);
  EXPECT_EQ(hotkeys_set_longpress(0, 100), 0);
  EXPECT_EQ(unreg_hotkeys_by_keys(1, a), 0);
  EXPECT_EQ(g_record.slots[0].id, ids[0]);

  // Clearing the slots forgets the hotkeys, not what is held.
  EXPECT_EQ(push_button(a), 1);
  EXPECT_EQ(clear_hotkeys(), 1);
  for (const hotkey_slot& slot : g_record.slots) EXPECT_EQ(slot.id, 0);
  EXPECT_EQ(g_record.held_mask, kKeyA);
  EXPECT_EQ(pop_button(a), 1);  // the match still swallows its release
  EXPECT_EQ(g_record.held_count, 0);
}

// A menu's hotkeys by callback type and status filter, against the menu's
// busy flag; the menu program sees them as GOTO_MENU events.
TEST_F(HandlerHotkeys, MenuHotkeysActByTypeAndStatus) {
  const SDL_JoystickID pad = plug_port1();
  menu_info* menu = load_menu(R"({"name": "main", "menu-id": 1, "hotkeys": [
    {"hotkey-id": 1048576, "status": 0, "callback": {"type": 0, "menu-id": 11}},
    {"hotkey-id": 2097152, "status": 1, "callback": {"type": 0, "menu-id": 12}},
    {"hotkey-id": 67108864, "status": -1, "callback": {"type": 0, "menu-id": 13}},
    {"hotkey-id": 134217728, "status": 0, "callback": {"type": 3, "name": "settings"}},
    {"hotkey-id": 268435456, "status": 0, "callback": {"type": 7}},
    {"hotkey-id": 3, "status": 0, "longpress": 60000, "callback": {"type": 0, "menu-id": 14}},
    {"hotkey-id": 8, "status": 0, "callback": {"type": 2, "func": {"name": "setup_auto_startup"}}}
  ]})");
  ASSERT_NE(menu, nullptr);
  tree_.make_parents(HANDLER_STARTUP_FILE);
  {
    CapturedStderr quiet;
    hotkeys_init(menu);
  }
  int registered = 0;
  for (const hotkey_slot& slot : g_record.slots) registered += slot.id != 0;
  EXPECT_EQ(registered, 6);  // not the one of type 7

  struct Press {
    const char* name;
    std::function<void()> tap;
  };
  auto key_tap = [](SDL_Scancode sc) { return [sc] { key_down(sc); key_up(sc); }; };
  const Press presses[] = {
      {"A", key_tap(SDL_SCANCODE_A)},           {"B", key_tap(SDL_SCANCODE_B)},
      {"Select", key_tap(SDL_SCANCODE_TAB)},    {"Start", key_tap(SDL_SCANCODE_SPACE)},
      {"Home", key_tap(SDL_SCANCODE_POWER)},
      // A short press of the joypad's A+B, whose long press comes from the file.
      {"pad A+B", [pad] {
         joy_down(pad, kPadA);
         joy_down(pad, kPadB);
         joy_up(pad, kPadB);
         joy_up(pad, kPadA);
       }},
  };
  struct Expect {
    int busy;
    std::vector<int> codes;  // GOTO_MENU codes, in press order
  };
  for (const Expect& e : {Expect{0, {11, 13, -1}}, Expect{1, {11, 12, -1}}}) {
    SCOPED_TRACE("busy " + std::to_string(e.busy));
    menu->busy = static_cast<uint8_t>(e.busy);
    CapturedStderr err;
    for (const Press& p : presses) p.tap();
    std::vector<int> codes;
    for (const HandlerEvent& ev : events_within(300)) {
      EXPECT_EQ(ev.type, static_cast<Uint32>(HANDLER_EVENT_GOTO_MENU));
      codes.push_back(ev.code);
      if (ev.code == -1) {
        EXPECT_STREQ(static_cast<const char*>(ev.data1), "settings");
      }
    }
    EXPECT_EQ(codes, e.codes);
    const std::string filtered = e.busy ? "67108864(0x4000000)" : "2097152(0x200000)";
    EXPECT_NE(err.text().find("invalid status: do not call hotykey " + filtered + ".\n"), std::string::npos)
        << err.text();
  }

  // A type-2 hotkey calls its named function.
  menu->busy = 0;
  CapturedStderr err;
  joy_down(pad, kPadX);
  joy_up(pad, kPadX);
  EXPECT_TRUE(tree_.exists(HANDLER_STARTUP_FILE));
  EXPECT_NE(err.text().find("hotkey_func_real: hotkey_id=8\n"), std::string::npos) << err.text();
}

TEST_F(HandlerHotkeys, CallbackWithoutMenuOrEntryDoesNothing) {
  menu_entry entry = {};
  menu_info menu = {};
  CapturedStderr err;
  hotkey_callback(5, nullptr, &entry, hotkey_menu_id_real);
  hotkey_callback(5, &menu, nullptr, hotkey_menu_id_real);
  EXPECT_EQ(err.text(), "call hotykey 5(0x5) failed\ncall hotykey 5(0x5) failed\n");
  EXPECT_TRUE(events_within(100).empty());
}

}  // namespace
