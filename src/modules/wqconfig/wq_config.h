// The test suite's JSON configuration: menu files, the inputs file and the
// aging file, read with json-c into plain heap records that the matching
// release function frees.
//
// Any string value may be produced at load time: "b cmd" is the output of
// the shell command cmd, "f x" is no value, "s text" is text. The files are
// trusted (installed root-owned); running their commands is their job.
//
// Single-threaded: records are built, read and released by one thread.
#pragma once

#include <json-c/json.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Longest expanded value in bytes (without the terminating NUL).
#define CONFIG_VALUE_MAX 511
// Menu files looked at in one directory.
#define CONFIG_MAX_MENU_FILES 10
// Default location of the inputs file (a fixed board path).
#define INPUTS_CONFIG_PATH "/usr/share/configs/common/inputs.json"

// Callback types of a menu entry.
enum callback_type {
  CALLBACK_MENU_ID = 0,    // go to the menu with `menu_id`
  CALLBACK_PROC = 1,       // run the program `path` with `params`
  CALLBACK_FUNC = 2,       // call the handler's function `name`
  CALLBACK_MENU_NAME = 3,  // go to the menu called `name`
};

// What a menu entry does. `result` is written by the menu program for
// types 1 and 2: 1 pass, -1 fail, 0 none.
typedef struct callback_block {
  int result;
  int menu_id;        // type 0
  uint8_t hide_menu;  // type 1
  char* env;          // type 1
  char* path;         // type 1
  char* params;       // types 1 and 2
  char* on_result;    // type 1 (read, not acted on)
  char* success;      // type 1
  char* failure;      // type 1
  char* name;         // type 2: function name; type 3: menu name
} callback_block;

// An element of "items" or of "hotkeys".
typedef struct menu_entry {
  // item part
  char* name;
  char* tips;
  uint8_t visible;  // "visable"
  uint8_t enabled;
  // hotkey part
  int hotkey_id;  // OR of button bits
  int status;     // 0 always, > 0 only while busy, < 0 only while not busy
  int longpress;  // ms
  int callback_type;
  callback_block block;
} menu_entry;

typedef struct special_entry {
  uint16_t id_high;
  uint16_t id_low;
  char* name;
} special_entry;

// One menu file. Fields marked run time are zero after reading.
typedef struct menu_info {
  char* name;
  int menu_id;
  uint8_t busy;     // run time: a test of the menu runs
  int shift_block;  // run time: when not 0, shift_mode does nothing
  char* top_title;
  char* version;
  char* menu_title;
  uint8_t auto_test;
  char* tips;
  uint8_t show_menu;  // run time
  menu_entry* hotkeys;
  int hotkey_count;
  menu_entry* items;
  int item_count;
  int cursor;  // run time
  int board_status;
  char* shifted_mode;
  int shifted_bg_color;
  int shifted_text_color;
  char* shifted_tips_zh;
  char* shifted_tips_en;
  uint8_t strategy_mask[4];  // least significant byte first
  special_entry* specials;
  int special_count;
  char* result_tips_zh;
  char* result_tips_en;
} menu_info;

typedef struct menu_node {
  struct menu_node* next;
  menu_info* menu;
} menu_node;

typedef struct menu_list {
  uint8_t loaded;
  menu_node* head;  // the menu read last comes first
  int count;
} menu_list;

typedef struct port_pair {
  char* port1;  // physical-path prefix of USB port 1
  char* port2;  // physical-path prefix of USB port 2
} port_pair;

typedef struct behavior_texts {
  char* confirm;  // "comfirm"
  char* cancel;
} behavior_texts;

typedef struct device_id {
  uint16_t vendor;
  uint16_t product;
} device_id;

// Button indices of a key map (also the low bits of a button code).
enum key_map_button {
  KEY_MAP_A,
  KEY_MAP_B,
  KEY_MAP_C,
  KEY_MAP_X,
  KEY_MAP_Y,
  KEY_MAP_Z,
  KEY_MAP_SELECT,
  KEY_MAP_START,
  KEY_MAP_HOME,
  KEY_MAP_RESERVED,
  KEY_MAP_BUTTONS
};

// Keyboard (0:0): SDL scancodes, 0 = no key. Joypads: SDL button numbers.
typedef struct key_map {
  device_id id;
  uint8_t keys[KEY_MAP_BUTTONS];
} key_map;

typedef struct inputs_config {
  uint8_t loaded;
  behavior_texts behavior;
  port_pair* ports;
  int port_count;
  key_map* key_maps;
  int key_map_count;
} inputs_config;

typedef struct aging_item {
  uint8_t visible;  // "visable"
  uint8_t enabled;
  char* name;
  int priority;
  char* env;
  char* path;
  char* params;
  char* status_filter;
} aging_item;

typedef struct aging_list {
  uint8_t loaded;
  aging_item* items;
  int count;
} aging_list;

// Expands a string value into out (at most CONFIG_VALUE_MAX bytes and a
// NUL; out must hold CONFIG_VALUE_MAX + 1). Returns 1, or 0 for no value.
int expand_config_value(const char* value, char* out, size_t size);

// Reads member `key` of `parent` by the value rules into `out`, whose type
// follows `type`: json_type_boolean uint8_t*, json_type_int int*,
// json_type_string char** (new heap text or NULL), json_type_object and
// json_type_array json_object** (borrowed). A missing key leaves out
// unchanged. Returns 1 when out was written.
int json_get_typed(json_object* parent, const char* key, json_type type, void* out);

// Name at least 6 characters long ending in ".json".
int has_json_suffix(const char* name);

menu_list* init_menus(const char* directory, int load_all);
int get_menu_by_id(menu_list* list, menu_info** out, int id);
int get_menu_by_name(menu_list* list, menu_info** out, const char* name);
int release_menus(menu_list* list);

inputs_config* init_inputs(const char* path);
int get_ports(inputs_config* config, port_pair** out, int* count);
int get_behavior(inputs_config* config, behavior_texts** out);
// id NULL: the keyboard's map (0:0).
int get_key_map(inputs_config* config, key_map** out, const device_id* id);
int release_inputs(inputs_config* config);

aging_list* init_aging(const char* path);
int get_aging_item_num(aging_list* list, int* count);
int get_aging_item_by_index(aging_list* list, unsigned index, aging_item** out);
int release_aging(aging_list* list);

#ifdef __cplusplus
}
#endif
