/*
 * Loads the aging list from a JSON file into a C structure that callers query by index and free
 * with release_aging. init_aging copies each element of "items" and its nested "proc" object into
 * an aging_item, then drops the JSON tree, so the list owns its strings. Members that are missing
 * or of the wrong type leave their fields zero, as the items come from calloc.
 */
#include <cstdlib>
#include <initializer_list>

#include "config_internal.h"
#include "wq_config.h"

using namespace wqconfig;

// Returns nullptr only for a null path or an unparsable file; a file without a non-empty items
// array still yields a loaded list with count 0, which get_aging_item_num then reports as failure.
extern "C" aging_list* init_aging(const char* path) {
  if (path == nullptr) return nullptr;
  json_object* root = parse_file(path);
  if (root == nullptr) return nullptr;
  auto* list = static_cast<aging_list*>(xcalloc(1, sizeof(aging_list)));
  if (json_object* items = read_array(root, "items")) {
    size_t n = json_object_array_length(items);
    list->items = static_cast<aging_item*>(xcalloc(n, sizeof(aging_item)));
    for (size_t i = 0; i < n; ++i) {
      json_object* element = json_object_array_get_idx(items, i);
      aging_item* item = &list->items[i];
      read_bool(element, "visable", &item->visible);
      read_bool(element, "enabled", &item->enabled);
      read_string(element, "name", &item->name);
      if (json_object* proc = read_object(element, "proc")) {
        read_string(proc, "env", &item->env);
        read_string(proc, "path", &item->path);
        read_string(proc, "params", &item->params);
        read_string(proc, "status_filter", &item->status_filter);
        read_int(proc, "priority", &item->priority);
      }
    }
    list->count = static_cast<int>(n);
  }
  json_object_put(root);
  list->loaded = 1;
  return list;
}

extern "C" int get_aging_item_num(aging_list* list, int* count) {
  if (list == nullptr || !list->loaded || list->count <= 0 || count == nullptr) return 0;
  *count = list->count;
  return 1;
}

extern "C" int get_aging_item_by_index(aging_list* list, unsigned index, aging_item** out) {
  // count is never negative here, so the unsigned cast keeps the bound check exact.
  if (list == nullptr || !list->loaded || out == nullptr || index >= static_cast<unsigned>(list->count)) return 0;
  *out = &list->items[index];
  return 1;
}

// Returns the loaded flag, which is 1 for any list built by init_aging.
extern "C" int release_aging(aging_list* list) {
  if (list == nullptr) return 0;
  int loaded = list->loaded;
  for (int i = 0; i < list->count; ++i) {
    aging_item* item = &list->items[i];
    for (char* text : {item->name, item->env, item->path, item->params, item->status_filter}) xfree(text);
  }
  free(list->items);
  free(list);
  return loaded;
}
