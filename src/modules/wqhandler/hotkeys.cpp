// Hotkeys: sets of buttons pressed together, optionally held for a minimum
// time (acted on at the first release), filtered by the menu's busy flag.
//
// The input module's filter hands every mapped key and joypad button to
// push_button/pop_button. Their definitions sit here, beside hotkeys_init,
// so that a program using the hotkeys links them in place of the input
// module's weak defaults.
#include <stdarg.h>
#include <stdio.h>

#include "handler_internal.h"

namespace {

constexpr int kGroupSize = 10;

constexpr int button_code_at(int index) {
  const unsigned sources[] = {0x80000000u, 0x40000000u, 0x20000000u};
  return static_cast<int>(sources[index / kGroupSize] + static_cast<unsigned>(index % kGroupSize));
}

int button_index(int code) {
  for (int i = 0; i < HOTKEY_BUTTONS; ++i) {
    if (button_table[i] == code) return i;
  }
  return -1;
}

hotkey_slot* slot_of(int id) {
  for (hotkey_slot& slot : g_record.slots) {
    if (slot.id == id) return &slot;
  }
  return nullptr;
}

// OR of the bits of `count` codes from `codes`; 0 (with the message) when
// one is not a button.
int id_of(int count, va_list codes) {
  int id = 0;
  for (int i = 0; i < count; ++i) {
    const int code = va_arg(codes, int);
    const int index = button_index(code);
    if (index < 0) {
      fprintf(stderr, "register hotkeys failed: Invalid button. 0x%x\n", static_cast<unsigned>(code));
      return 0;
    }
    id |= 1 << index;
  }
  return id;
}

// A press at tick 0 (SDL's first millisecond) must still count as a press.
Uint32 press_tick_now() {
  const Uint32 now = SDL_GetTicks();
  return now != 0 ? now : 1;
}

void set_held(int mask) {
  g_record.held_mask = mask;
  g_record.held_count = __builtin_popcount(static_cast<unsigned>(mask));
}

// Calls a slot's callback with a copy of the slot, which the callback may
// clear or re-register.
void act(const hotkey_slot& slot, int id) {
  if (slot.callback != nullptr) slot.callback(id, slot.menu, slot.entry);
}

hotkey_fn wrapper_of(int callback_type) {
  switch (callback_type) {
    case CALLBACK_MENU_ID: return hotkey_menu_id;
    case CALLBACK_PROC: return hotkey_proc;
    case CALLBACK_FUNC: return hotkey_func;
    case CALLBACK_MENU_NAME: return hotkey_menu_name;
    default: return nullptr;
  }
}

}  // namespace

const int button_table[HOTKEY_BUTTONS] = {
    button_code_at(0),  button_code_at(1),  button_code_at(2),  button_code_at(3),  button_code_at(4),
    button_code_at(5),  button_code_at(6),  button_code_at(7),  button_code_at(8),  button_code_at(9),
    button_code_at(10), button_code_at(11), button_code_at(12), button_code_at(13), button_code_at(14),
    button_code_at(15), button_code_at(16), button_code_at(17), button_code_at(18), button_code_at(19),
    button_code_at(20), button_code_at(21), button_code_at(22), button_code_at(23), button_code_at(24),
    button_code_at(25), button_code_at(26), button_code_at(27), button_code_at(28), button_code_at(29),
};

hotkey_record g_record;

extern "C" int caculate_id(int count, ...) {
  va_list codes;
  va_start(codes, count);
  const int id = id_of(count, codes);
  va_end(codes);
  return id;
}

extern "C" int reg_hotkeys_by_id(int id, hotkey_fn callback, menu_info* menu, menu_entry* entry) {
  if (id == 0) return 0;
  fprintf(stderr, "reg hotkey id 0x%x\n", static_cast<unsigned>(id));
  // The slot that already holds the id, so that one id never has two slots.
  hotkey_slot* slot = slot_of(id);
  if (slot == nullptr) slot = slot_of(0);
  if (slot == nullptr) return 0;
  *slot = hotkey_slot{id, callback, menu, entry, 0, 0};
  return 1;
}

extern "C" int reg_hotkeys_by_keys(hotkey_fn callback, menu_info* menu, menu_entry* entry, int count, ...) {
  va_list codes;
  va_start(codes, count);
  const int id = id_of(count, codes);
  va_end(codes);
  return reg_hotkeys_by_id(id, callback, menu, entry);
}

extern "C" int unreg_hotkeys_by_id(int id) {
  if (id == 0) return 0;
  hotkey_slot* slot = slot_of(id);
  if (slot == nullptr) return 0;
  *slot = hotkey_slot{};
  return 1;
}

extern "C" int unreg_hotkeys_by_keys(int count, ...) {
  (void)count;
  return 0;
}

extern "C" int clear_hotkeys(void) {
  for (hotkey_slot& slot : g_record.slots) slot = hotkey_slot{};
  return 1;
}

extern "C" int hotkeys_set_longpress(int id, unsigned ms) {
  if (id == 0) return 0;
  hotkey_slot* slot = slot_of(id);
  if (slot == nullptr) return 0;
  slot->longpress = static_cast<int>(ms);
  return 1;
}

extern "C" void hotkeys_init(menu_info* menu) {
  clear_hotkeys();
  if (menu == nullptr) return;
  for (int i = 0; i < menu->hotkey_count; ++i) {
    menu_entry* entry = &menu->hotkeys[i];
    const hotkey_fn wrapper = wrapper_of(entry->callback_type);
    if (wrapper == nullptr) continue;
    reg_hotkeys_by_id(entry->hotkey_id, wrapper, menu, entry);
    if (entry->longpress > 0) hotkeys_set_longpress(entry->hotkey_id, static_cast<unsigned>(entry->longpress));
  }
}

// Counts changes of state: a repeat of a held button (key auto-repeat)
// changes nothing and gets the answer of its first press.
extern "C" int push_button(int button_code) {
  const int index = button_index(button_code);
  if (index < 0) return 0;
  const int bit = 1 << index;
  if (g_record.held_mask & bit) return (g_record.answered_mask & bit) ? 1 : 0;
  set_held(g_record.held_mask | bit);

  hotkey_slot* slot = slot_of(g_record.held_mask);
  if (slot == nullptr) return 0;
  g_record.consumed = 1;
  g_record.answered_mask |= bit;
  if (slot->longpress != 0) {
    slot->press_tick = press_tick_now();
  } else {
    act(hotkey_slot(*slot), g_record.held_mask);
  }
  return 1;
}

// A long-press hotkey acts at the first release after its hold time. Once a
// hotkey matched, releases are swallowed until nothing is held.
extern "C" int pop_button(int button_code) {
  const int index = button_index(button_code);
  if (index < 0) return 0;
  const int bit = 1 << index;
  if ((g_record.held_mask & bit) == 0) return 0;  // a release without a press

  hotkey_slot* slot = slot_of(g_record.held_mask);
  if (slot != nullptr && slot->longpress != 0) {
    const Uint32 tick = slot->press_tick;
    slot->press_tick = 0;
    if (tick != 0 && SDL_GetTicks() - tick >= static_cast<Uint32>(slot->longpress)) act(hotkey_slot(*slot), slot->id);
  }
  set_held(g_record.held_mask & ~bit);
  g_record.answered_mask &= ~bit;

  if (!g_record.consumed) return 0;
  if (g_record.held_count == 0) g_record.consumed = 0;
  return 1;
}

extern "C" void hotkey_callback(int id, menu_info* menu, menu_entry* entry, hotkey_fn action) {
  const unsigned uid = static_cast<unsigned>(id);
  if (entry == nullptr || menu == nullptr) {
    HANDLER_LOG(0, "call hotykey %u(0x%x) failed\n", uid, uid);
    return;
  }
  const bool allowed = entry->status == 0 || (entry->status > 0 && menu->busy) || (entry->status < 0 && !menu->busy);
  if (!allowed) {
    HANDLER_LOG(0, "invalid status: do not call hotykey %u(0x%x).\n", uid, uid);
    return;
  }
  if (action != nullptr) action(id, menu, entry);
}

extern "C" void hotkey_menu_id(int id, menu_info* menu, menu_entry* entry) {
  hotkey_callback(id, menu, entry, hotkey_menu_id_real);
}

extern "C" void hotkey_proc(int id, menu_info* menu, menu_entry* entry) {
  hotkey_callback(id, menu, entry, hotkey_proc_real);
}

extern "C" void hotkey_func(int id, menu_info* menu, menu_entry* entry) {
  hotkey_callback(id, menu, entry, hotkey_func_real);
}

extern "C" void hotkey_menu_name(int id, menu_info* menu, menu_entry* entry) {
  hotkey_callback(id, menu, entry, hotkey_menu_name_real);
}

extern "C" void hotkey_menu_id_real(int id, menu_info* menu, menu_entry* entry) {
  (void)menu;
  if (entry == nullptr) return;
  HANDLER_LOG(1, "hotkey_menu_id_real: hotkey_id=%u\n", static_cast<unsigned>(id));
  push_user_event(HANDLER_EVENT_GOTO_MENU, entry->block.menu_id, nullptr, nullptr);
}

extern "C" void hotkey_menu_name_real(int id, menu_info* menu, menu_entry* entry) {
  (void)menu;
  if (entry == nullptr) return;
  HANDLER_LOG(1, "hotkey_menu_name_real: hotkey_id=%u, name=[%s]\n", static_cast<unsigned>(id),
              entry->block.name != nullptr ? entry->block.name : "");
  push_user_event(HANDLER_EVENT_GOTO_MENU, -1, entry->block.name, nullptr);
}
