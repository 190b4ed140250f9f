/*
 * Loads the menu JSON files of a directory into a linked list of menu_info records, each with its
 * header texts, a "shifted" block holding a strategy mask and special ids, and arrays of hotkey
 * and item entries with their callbacks. init_menus lists up to CONFIG_MAX_MENU_FILES names
 * accepted by has_json_suffix, parses each, and keeps the ones whose "load" is true, or every
 * parsed file when load_all is set; the JSON tree is released after copying. Lookups by id or name
 * walk the list and return pointers into it, which stay valid until release_menus frees every menu
 * with its entries and strings.
 */
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <string>
#include <vector>

#include "config_internal.h"
#include "wq_config.h"

using namespace wqconfig;

namespace {

// Size of the buffer that joins the directory and a file name.
constexpr size_t kMaxPath = 4096;

// The int member "type" selects which members fill the shared callback_block, so a block carries
// only the fields of its type and the rest stay zero; an unknown type leaves the block empty after
// a message.
void read_callback(json_object* element, menu_entry* entry) {
  json_object* callback = read_object(element, "callback");
  if (callback == nullptr) return;
  if (!json_get_typed(callback, "type", json_type_int, &entry->callback_type)) return;
  callback_block* block = &entry->block;
  switch (entry->callback_type) {
    case CALLBACK_MENU_ID:
      read_int(callback, "menu-id", &block->menu_id);
      break;
    case CALLBACK_PROC: {
      json_object* proc = read_object(callback, "proc");
      if (proc == nullptr) break;
      read_bool(proc, "hide-menu", &block->hide_menu);
      read_string(proc, "env", &block->env);
      read_string(proc, "path", &block->path);
      read_string(proc, "params", &block->params);
      read_string(proc, "on-result", &block->on_result);
      read_string(proc, "success", &block->success);
      read_string(proc, "failure", &block->failure);
      break;
    }
    case CALLBACK_FUNC: {
      json_object* func = read_object(callback, "func");
      if (func == nullptr) break;
      read_string(func, "name", &block->name);
      read_string(func, "params", &block->params);
      break;
    }
    case CALLBACK_MENU_NAME:
      read_string(callback, "name", &block->name);
      break;
    default:
      fprintf(stderr, "unknown callback type.\n");
      break;
  }
}

// Hotkeys and items share menu_entry but read different members; both end with the same callback
// reading.
void read_hotkey(json_object* element, menu_entry* entry) {
  read_int(element, "hotkey-id", &entry->hotkey_id);
  read_int(element, "status", &entry->status);
  read_int(element, "longpress", &entry->longpress);
  read_callback(element, entry);
}

void read_item(json_object* element, menu_entry* entry) {
  read_bool(element, "visable", &entry->visible);
  read_bool(element, "enabled", &entry->enabled);
  read_string(element, "name", &entry->name);
  read_string(element, "tips", &entry->tips);
  read_callback(element, entry);
}

// Returns nullptr and leaves *count untouched when the array is missing or empty; otherwise read
// fills each zeroed slot in array order.
menu_entry* read_entries(json_object* parent, const char* key, int* count,
                         void (*read)(json_object*, menu_entry*)) {
  json_object* array = read_array(parent, key);
  if (array == nullptr) return nullptr;
  size_t n = json_object_array_length(array);
  auto* entries = static_cast<menu_entry*>(xcalloc(n, sizeof(menu_entry)));
  for (size_t i = 0; i < n; ++i) read(json_object_array_get_idx(array, i), &entries[i]);
  *count = static_cast<int>(n);
  return entries;
}

void read_shifted(json_object* root, menu_info* menu) {
  json_object* shifted = read_object(root, "shifted");
  if (shifted == nullptr) return;
  read_string(shifted, "mode", &menu->shifted_mode);
  read_int(shifted, "bg-color", &menu->shifted_bg_color);
  read_int(shifted, "text-color", &menu->shifted_text_color);
  read_string(shifted, "tips-zh", &menu->shifted_tips_zh);
  read_string(shifted, "tips-en", &menu->shifted_tips_en);
  json_object* strategy = read_object(shifted, "strategy");
  if (strategy == nullptr) return;
  int mask = 0;
  read_int(strategy, "mask", &mask);
  // Splits the mask into four bytes, lowest first: a mask of 0x01020304 gives strategy_mask {4, 3,
  // 2, 1}.
  for (int i = 0; i < 4; ++i) menu->strategy_mask[i] = static_cast<uint8_t>(static_cast<unsigned>(mask) >> (8 * i));
  json_object* special = read_array(strategy, "special");
  if (special == nullptr) return;
  size_t n = json_object_array_length(special);
  menu->specials = static_cast<special_entry*>(xcalloc(n, sizeof(special_entry), "data"));
  for (size_t i = 0; i < n; ++i) {
    json_object* element = json_object_array_get_idx(special, i);
    int id = 0;
    read_int(element, "id", &id);
    // An id of 0x00050007 (327687) gives id_high 5 and id_low 7.
    menu->specials[i].id_high = static_cast<uint16_t>(static_cast<unsigned>(id) >> 16);
    menu->specials[i].id_low = static_cast<uint16_t>(static_cast<unsigned>(id) & 0xFFFF);
    read_string(element, "name", &menu->specials[i].name);
  }
  // The count is set only after every special has been read.
  menu->special_count = static_cast<int>(n);
}

menu_info* read_menu(json_object* root) {
  auto* menu = static_cast<menu_info*>(xcalloc(1, sizeof(menu_info)));
  read_bool(root, "auto-test", &menu->auto_test);
  read_int(root, "menu-id", &menu->menu_id);
  read_string(root, "name", &menu->name);
  read_int(root, "board-status", &menu->board_status);
  read_string(root, "top-title", &menu->top_title);
  read_string(root, "version", &menu->version);
  read_string(root, "menu-title", &menu->menu_title);
  read_string(root, "tips", &menu->tips);
  read_shifted(root, menu);
  if (json_object* result = read_object(root, "result")) {
    read_string(result, "tips-zh", &menu->result_tips_zh);
    read_string(result, "tips-en", &menu->result_tips_en);
  }
  // hotkey_count and item_count stay 0 when their arrays are absent, since read_entries does not
  // write them then.
  menu->hotkeys = read_entries(root, "hotkeys", &menu->hotkey_count, read_hotkey);
  menu->items = read_entries(root, "items", &menu->item_count, read_item);
  return menu;
}

// Frees every string an entry can own, including the callback block's, then the array itself.
void free_entries(menu_entry* entries, int count) {
  for (int i = 0; i < count; ++i) {
    menu_entry* e = &entries[i];
    for (char* text : {e->name, e->tips, e->block.env, e->block.path, e->block.params, e->block.on_result,
                       e->block.success, e->block.failure, e->block.name}) {
      xfree(text);
    }
  }
  free(entries);
}

void free_menu(menu_info* menu) {
  for (char* text : {menu->name, menu->top_title, menu->version, menu->menu_title, menu->tips,
                     menu->shifted_mode, menu->shifted_tips_zh, menu->shifted_tips_en, menu->result_tips_zh,
                     menu->result_tips_en}) {
    xfree(text);
  }
  // Special names are freed before the specials array that holds them.
  for (int i = 0; i < menu->special_count; ++i) xfree(menu->specials[i].name);
  free(menu->specials);
  free_entries(menu->hotkeys, menu->hotkey_count);
  free_entries(menu->items, menu->item_count);
  free(menu);
}

// Paths of the first menu files of the directory, in directory order.
bool list_menu_files(const char* directory, std::vector<std::string>* paths) {
  DIR* dir = opendir(directory);
  if (dir == nullptr) {
    perror("opendir");
    return false;
  }
  // Stops at CONFIG_MAX_MENU_FILES paths even when more files match, so which files are kept
  // follows readdir's order, which is not sorted.
  while (paths->size() < CONFIG_MAX_MENU_FILES) {
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    // Skips names starting with '.', covering "." and "..", and names that has_json_suffix
    // rejects.
    if (entry->d_name[0] == '.' || !has_json_suffix(entry->d_name)) continue;
    char path[kMaxPath];
    int n = snprintf(path, sizeof path, "%s/%s", directory, entry->d_name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;  // a cut path would name another file
    paths->push_back(path);
  }
  closedir(dir);
  return true;
}

}  // namespace

extern "C" menu_list* init_menus(const char* directory, int load_all) {
  if (directory == nullptr) return nullptr;
  std::vector<std::string> paths;
  // An unreadable directory or one without a matching file gives nullptr; a directory whose files
  // all fail to parse or are not marked for loading still gives a loaded list with an empty head.
  if (!list_menu_files(directory, &paths) || paths.empty()) return nullptr;

  auto* list = static_cast<menu_list*>(xcalloc(1, sizeof(menu_list)));
  for (const std::string& path : paths) {
    json_object* root = parse_file(path.c_str());
    if (root == nullptr) continue;
    uint8_t load = 0;
    // Without load_all a file needs a boolean "load" member that is true.
    if (load_all || (json_get_typed(root, "load", json_type_boolean, &load) && load)) {
      auto* node = static_cast<menu_node*>(xcalloc(1, sizeof(menu_node)));
      node->menu = read_menu(root);
      // Prepending puts the last loaded file at the head, so the list runs in reverse of the path
      // order.
      node->next = list->head;
      list->head = node;
      list->count++;
    }
    json_object_put(root);
  }
  list->loaded = 1;
  return list;
}

// A positive id returns the first menu in list order with that menu_id. An id of 0 or less returns
// the menu with the smallest menu_id, the first met on ties: ids 3, 1, 1 give the first menu with
// 1.
extern "C" int get_menu_by_id(menu_list* list, menu_info** out, int id) {
  if (list == nullptr || !list->loaded || list->head == nullptr || out == nullptr) return 0;
  menu_info* best = nullptr;
  for (menu_node* node = list->head; node != nullptr; node = node->next) {
    menu_info* menu = node->menu;
    if (id > 0) {
      if (menu->menu_id == id) {
        best = menu;
        break;
      }
    } else if (best == nullptr || menu->menu_id < best->menu_id) {
      best = menu;
    }
  }
  if (best == nullptr) return 0;
  *out = best;
  return 1;
}

// Menus without a name never match; the first match in list order wins, which is the last loaded
// file with that name.
extern "C" int get_menu_by_name(menu_list* list, menu_info** out, const char* name) {
  if (list == nullptr || !list->loaded || out == nullptr || name == nullptr) return 0;
  for (menu_node* node = list->head; node != nullptr; node = node->next) {
    if (node->menu->name != nullptr && strcmp(node->menu->name, name) == 0) {
      *out = node->menu;
      return 1;
    }
  }
  return 0;
}

// A list not marked loaded returns 0 and is not freed.
extern "C" int release_menus(menu_list* list) {
  if (list == nullptr || !list->loaded) return 0;
  for (menu_node* node = list->head; node != nullptr;) {
    menu_node* next = node->next;
    free_menu(node->menu);
    free(node);
    node = next;
  }
  free(list);
  return 1;
}
