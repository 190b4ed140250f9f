/*
 * Reads the input configuration JSON, meaning port pairs, the confirm and cancel behavior texts
 * and per-device key maps, into an inputs_config that callers query with get_ports, get_behavior
 * and get_key_map and free with release_inputs. All reading happens in init_inputs, which releases
 * the JSON tree before returning, so the structure holds its own strings. The getters hand out
 * pointers into that structure, which stay valid until release_inputs.
 */
#include <cstdio>
#include <cstdlib>

#include "config_internal.h"
#include "wq_config.h"

using namespace wqconfig;

namespace {

// Member names looked up in each key-map object, one per slot of key_map::keys and in the same
// order.
const char* const kButtonNames[KEY_MAP_BUTTONS] = {"A", "B", "C", "X", "Y", "Z", "Select", "Start", "Home", "Reserved"};

void read_ports(json_object* root, inputs_config* config) {
  json_object* ports = read_array(root, "ports");
  if (ports == nullptr) return;
  size_t n = json_object_array_length(ports);
  config->ports = static_cast<port_pair*>(xcalloc(n, sizeof(port_pair)));
  for (size_t i = 0; i < n; ++i) {
    json_object* element = json_object_array_get_idx(ports, i);
    read_string(element, "port1", &config->ports[i].port1);
    read_string(element, "port2", &config->ports[i].port2);
  }
  config->port_count = static_cast<int>(n);
}

// Member names are vendor:product as one hexadecimal number ("0" is the
// keyboard); members that name no device are left out.
void read_key_maps(json_object* root, inputs_config* config) {
  json_object* maps = read_object(root, "key-map");
  if (maps == nullptr) return;
  // Sized for every member, so skipped members leave zeroed slots beyond key_map_count.
  config->key_maps = static_cast<key_map*>(xcalloc(static_cast<size_t>(json_object_object_length(maps)), sizeof(key_map)));
  json_object_object_foreach(maps, name, value) {
    char* end = nullptr;
    // A name such as "12340abc" gives n = 0x12340abc, split into vendor 0x1234 and product 0x0abc;
    // only a name with no leading hex digit is rejected, and bits above the low 32 are masked off.
    unsigned long n = strtoul(name, &end, 16);
    if (end == name) {
      fprintf(stderr, "warn: key-map[%s] is not a hexadecimal device id\n", name);
      continue;
    }
    if (json_object_get_type(value) != json_type_object) {
      warn_type(name, json_type_object, json_object_get_type(value));
      continue;
    }
    key_map* map = &config->key_maps[config->key_map_count++];
    map->id.vendor = static_cast<uint16_t>((n >> 16) & 0xFFFF);
    map->id.product = static_cast<uint16_t>(n & 0xFFFF);
    for (int b = 0; b < KEY_MAP_BUTTONS; ++b) {
      // Buttons absent from the object map to 0, and values are cut to 8 bits, so 300 becomes 44.
      int key = 0;
      read_int(value, kButtonNames[b], &key);
      map->keys[b] = static_cast<uint8_t>(key);
    }
  }
}

void free_inputs(inputs_config* config) {
  xfree(config->behavior.confirm);
  xfree(config->behavior.cancel);
  for (int i = 0; i < config->port_count; ++i) {
    xfree(config->ports[i].port1);
    xfree(config->ports[i].port2);
  }
  free(config->ports);
  free(config->key_maps);
  free(config);
}

}  // namespace

extern "C" inputs_config* init_inputs(const char* path) {
  if (path == nullptr) return nullptr;
  json_object* root = parse_file(path);
  if (root == nullptr) return nullptr;
  auto* config = static_cast<inputs_config*>(xcalloc(1, sizeof(inputs_config)));
  read_ports(root, config);
  if (json_object* behavior = read_object(root, "behavior")) {
    read_string(behavior, "comfirm", &config->behavior.confirm);
    read_string(behavior, "cancel", &config->behavior.cancel);
  }
  read_key_maps(root, config);
  json_object_put(root);
  config->loaded = 1;
  return config;
}

extern "C" int get_ports(inputs_config* config, port_pair** out, int* count) {
  if (config == nullptr || !config->loaded || config->port_count <= 0 || out == nullptr || count == nullptr)
    return 0;
  *out = config->ports;
  *count = config->port_count;
  return 1;
}

extern "C" int get_behavior(inputs_config* config, behavior_texts** out) {
  if (config == nullptr || !config->loaded || out == nullptr) return 0;
  *out = &config->behavior;
  return 1;
}

extern "C" int get_key_map(inputs_config* config, key_map** out, const device_id* id) {
  if (config == nullptr || !config->loaded || out == nullptr) return 0;
  // A null id looks up device 0:0, the map taken from the member named "0".
  const device_id wanted = id != nullptr ? *id : device_id{0, 0};
  for (int i = 0; i < config->key_map_count; ++i) {
    key_map* map = &config->key_maps[i];
    if (map->id.vendor == wanted.vendor && map->id.product == wanted.product) {
      *out = map;
      return 1;
    }
  }
  return 0;
}

// Returns the loaded flag, 1 for any config built by init_inputs.
extern "C" int release_inputs(inputs_config* config) {
  if (config == nullptr) return 0;
  int loaded = config->loaded;
  free_inputs(config);
  return loaded;
}
