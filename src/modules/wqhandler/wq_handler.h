// Hotkey handler of the suite's menu program.
//
// Turns key and joypad button combinations into menu actions (through the
// input module's push_button/pop_button hooks, whose definitions live here),
// runs the test programs of a menu and judges their output, offers a few
// named functions (USB port check, power switch, mode shift, auto start-up)
// and follows the LCD/HDMI switch file. Everything is reported to the menu
// program as SDL user events (HANDLER_EVENT_*; data2 is always NULL).
//
// The menu program installs global_event_filter, calls handler_init once
// and, at the end, clears its running flag, calls handler_destroy and only
// then releases its menus: handler_destroy ends every check that still
// holds a callback_block of those menus.
//
// Threads: every entry point runs on the menu program's thread (the one that
// pumps SDL events). Test programs report from their reader threads, USB
// checks from their own threads, the watcher from its thread, all through
// SDL_PushEvent.
#pragma once

#include <SDL.h>
#include <stdint.h>

#include "wq_config.h"
#include "wq_input.h"
#include "wq_process.h"

#ifdef __cplusplus
extern "C" {
#endif

// User events of the handler (fixed numbers, not registered with SDL).
// RESULT: code 1 pass, -1 fail, 0 none; data1 the callback_block (or NULL).
#define HANDLER_EVENT_RESULT 0x8001
// 300 ms after RESULT, same code; data1 the wq_process for remove_proc, or NULL.
#define HANDLER_EVENT_PROC_EXIT 0x8002
// The display switch file was written; code 0.
#define HANDLER_EVENT_DISPLAY_SWITCH 0x8003
// The framebuffer has its new size; code = width | (height << 16).
#define HANDLER_EVENT_DISPLAY_READY 0x8004
// code the menu id, or -1 with data1 the menu name.
#define HANDLER_EVENT_GOTO_MENU 0x8006
// code 1 written, -1 failed.
#define HANDLER_EVENT_MODE_WRITTEN 0x8007

// Fixed board files.
#define HANDLER_SWITCH_FILE "/tmp/.hdmi-lcd-switch"  // first byte '1': HDMI
#define HANDLER_STARTUP_FILE "/mnt/UDISK/.startup"   // "<menu id> <cursor>"
#define HANDLER_FB_DEVICE "/dev/fb0"

// ---- hotkeys ----

#define HOTKEY_SLOTS 8
// button_table: index i is hotkey bit (1 << i). 0-9 joypad on USB port 1,
// 10-19 joypad on USB port 2, 20-29 keyboard; A, B, C, X, Y, Z, Select,
// Start, Home, Reserved in each group.
#define HOTKEY_BUTTONS 30

typedef void (*hotkey_fn)(int id, menu_info* menu, menu_entry* entry);

typedef struct hotkey_slot {
  int id;  // 0 = free
  hotkey_fn callback;
  menu_info* menu;
  menu_entry* entry;
  int longpress;        // ms; 0 = act on press
  uint32_t press_tick;  // SDL ticks at the matching press; 0 = none
} hotkey_slot;

typedef struct hotkey_record {
  int held_count;    // buttons held: the bits of held_mask
  uint8_t consumed;  // a hotkey matched since the first held button went down
  int held_mask;
  int answered_mask;  // held buttons whose press was answered with 1
  hotkey_slot slots[HOTKEY_SLOTS];
} hotkey_record;

extern const int button_table[HOTKEY_BUTTONS];
extern hotkey_record g_record;

// OR of the bits of `count` button codes; 0 for none or for a code that is
// not in button_table.
int caculate_id(int count, ...);
// Takes the slot already holding `id`, else the first free one; clears its
// long press. 1, or 0 for id 0 or no slot left.
int reg_hotkeys_by_id(int id, hotkey_fn callback, menu_info* menu, menu_entry* entry);
int reg_hotkeys_by_keys(hotkey_fn callback, menu_info* menu, menu_entry* entry, int count, ...);
int unreg_hotkeys_by_id(int id);
// Always 0; changes nothing.
int unreg_hotkeys_by_keys(int count, ...);
// Frees every slot; what is held stays held. 1.
int clear_hotkeys(void);
int hotkeys_set_longpress(int id, unsigned ms);
// Replaces the slots with the hotkeys of `menu`.
void hotkeys_init(menu_info* menu);

// Runs `action` when the entry's status filter allows it: 0 always, > 0
// only while the menu is busy, < 0 only while it is not.
void hotkey_callback(int id, menu_info* menu, menu_entry* entry, hotkey_fn action);
// Slot callbacks by callback type 0 to 3.
void hotkey_menu_id(int id, menu_info* menu, menu_entry* entry);
void hotkey_proc(int id, menu_info* menu, menu_entry* entry);
void hotkey_func(int id, menu_info* menu, menu_entry* entry);
void hotkey_menu_name(int id, menu_info* menu, menu_entry* entry);
void hotkey_menu_id_real(int id, menu_info* menu, menu_entry* entry);
void hotkey_proc_real(int id, menu_info* menu, menu_entry* entry);
void hotkey_func_real(int id, menu_info* menu, menu_entry* entry);
void hotkey_menu_name_real(int id, menu_info* menu, menu_entry* entry);

// ---- menu actions and test programs ----

// Acts on the item under the cursor. 1 when there was one, else 0.
int handle_confirm(menu_info* menu);
// Does nothing; 0.
int handle_cancel(menu_info* menu);
// Starts the program of a type-1 block (marks the menu busy). The item under
// the cursor decides whether it may run; a disabled item, or a program that
// cannot be started, reports result 0 at once. The handle, or NULL.
wq_process* run_proc(menu_info* menu, callback_block* block);
// The menu program's answer to HANDLER_EVENT_PROC_EXIT: ends and frees a
// listed program. Handles that are not listed are ignored.
void remove_proc(wq_process* handle);
// SDL_PushEvent of a user event; its result.
int push_user_event(int type, int code, void* data1, void* data2);

// ---- named functions, start and end ----

// `running` is the menu program's flag (written with atomic stores); the
// watcher runs while it is not 0.
void handler_init(char* running);
void handler_destroy(void);

// Calls the first function whose name is a prefix of `name`; its result,
// or 0 when none matches.
int call_func(const char* name, menu_info* menu);

// Functions a menu entry can name; 1 started or done, 0 refused.
int check_usb_port1(menu_info* menu);
int check_usb_port2(menu_info* menu);
int check_power_switch(menu_info* menu);
int shift_mode(menu_info* menu);
int handle_mode_changed(menu_info* menu);
int setup_auto_startup(menu_info* menu);

// The menu id and cursor of the start-up file; 1 when both were read.
int get_auto_startup(int* menu_id, int* cursor);
// The mode text of the misc partition's bootloader message block (at most
// 31 characters); 1 on success.
int write_mode(const char* mode);
int read_mode(char* buffer, int size);

#ifdef __cplusplus
}
#endif
