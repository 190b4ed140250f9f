// The test suite's JSON configuration loaders on a file of fuzzed text. The
// first input byte chooses the loader: inputs file, aging file, or a menu
// directory holding this one file (loaded whatever its "load" says, or by
// it). Every record is read through the getters and released.
//
// A value "b cmd" would run cmd through the shell: popen and pclose are
// wrapped at link time, so the "command" only echoes its own text.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "wq_config.h"

extern "C" FILE* __wrap_popen(const char* command, const char*) {
  // The loader has one command open at a time.
  static std::string output;
  output.assign(command);
  output.push_back('\n');
  return fmemopen(&output[0], output.size(), "r");
}

extern "C" int __wrap_pclose(FILE* stream) { return fclose(stream); }

namespace {

struct Files {
  std::string dir;
  std::string file;
  Files() {
    char pattern[] = "/tmp/json-config-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    dir = pattern;
    file = dir + "/menu.json";
  }
  ~Files() {
    unlink(file.c_str());
    rmdir(dir.c_str());
  }
};

void read_menus(menu_list* list) {
  menu_info* menu = nullptr;
  get_menu_by_id(list, &menu, 0);
  for (menu_node* node = list ? list->head : nullptr; node != nullptr; node = node->next) {
    get_menu_by_id(list, &menu, node->menu->menu_id);
    if (node->menu->name != nullptr) get_menu_by_name(list, &menu, node->menu->name);
  }
}

void read_inputs(inputs_config* config) {
  port_pair* ports = nullptr;
  int count = 0;
  get_ports(config, &ports, &count);
  behavior_texts* behavior = nullptr;
  get_behavior(config, &behavior);
  key_map* map = nullptr;
  get_key_map(config, &map, nullptr);
  for (int i = 0; config != nullptr && i < config->key_map_count; ++i) {
    get_key_map(config, &map, &config->key_maps[i].id);
  }
}

void read_aging(aging_list* list) {
  int count = 0;
  get_aging_item_num(list, &count);
  aging_item* item = nullptr;
  for (int i = 0; i <= count; ++i) get_aging_item_by_index(list, static_cast<unsigned>(i), &item);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Files files;
  if (size == 0) return 0;
  const uint8_t choice = data[0] % 4;
  FILE* out = fopen(files.file.c_str(), "w");
  if (out == nullptr) abort();
  if (size > 1 && fwrite(data + 1, 1, size - 1, out) != size - 1) abort();
  fclose(out);

  switch (choice) {
    case 0: {
      inputs_config* config = init_inputs(files.file.c_str());
      read_inputs(config);
      release_inputs(config);
      break;
    }
    case 1: {
      aging_list* list = init_aging(files.file.c_str());
      read_aging(list);
      release_aging(list);
      break;
    }
    default: {
      menu_list* list = init_menus(files.dir.c_str(), choice == 2);
      read_menus(list);
      release_menus(list);
      break;
    }
  }
  return 0;
}
