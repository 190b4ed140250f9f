/*
 * Tests the inputs and aging loaders end to end. Each case writes a JSON file into a throw-away
 * folder, or uses the sample inputs file, then loads it. It queries the record through the get_*
 * accessors and frees it with the matching release call. The cases cover key-map ids, missing
 * members, unreadable files and null arguments, and compare stderr where a warning is expected.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "board_tree.h"
#include "wq_config.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tree_.root(); }
  // Every call writes the same file.json and replaces the previous one. The temporary stream
  // closes at the end of the statement, so the file is complete before its path is returned.
  std::string write(const std::string& text) {
    std::string path = dir_ + "/file.json";
    std::ofstream(path) << text;
    return path;
  }
  BoardTree tree_;  // a throw-away folder
  std::string dir_;
};

// Copies all KEY_MAP_BUTTONS slots, so a stray nonzero value in any slot fails the comparison.
std::vector<int> keys_of(const key_map* map) { return std::vector<int>(map->keys, map->keys + KEY_MAP_BUTTONS); }

TEST_F(ConfigFile, SampleInputsFileDescribesPortsBehaviourAndKeyMaps) {
  inputs_config* config = init_inputs(SAMPLE_INPUTS_JSON);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->loaded, 1);

  port_pair* ports = nullptr;
  int count = 0;
  ASSERT_NE(get_ports(config, &ports, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(ports[0].port1, "usb-sunxi-ohci-1");
  EXPECT_STREQ(ports[1].port2, "usb-sunxi-ehci-2");

  behavior_texts* behavior = nullptr;
  ASSERT_NE(get_behavior(config, &behavior), 0);
  EXPECT_STREQ(behavior->confirm, "A");
  EXPECT_STREQ(behavior->cancel, "B");

  key_map* keyboard = nullptr;
  // A null device id asks for the keyboard's map, the one with id 0:0.
  ASSERT_NE(get_key_map(config, &keyboard, nullptr), 0);
  EXPECT_EQ(keys_of(keyboard), (std::vector<int>{40, 41, 0, 0, 0, 0, 43, 44, 74, 0}));
  key_map* pad = nullptr;
  const device_id twin = {0x0810, 0x0001};
  ASSERT_NE(get_key_map(config, &pad, &twin), 0);
  EXPECT_EQ(pad->id.vendor, 0x0810);
  EXPECT_EQ(pad->id.product, 0x0001);
  EXPECT_EQ(pad->keys[KEY_MAP_A], 2);
  const device_id unknown = {0x1234, 0x5678};
  // An id without a map returns 0.
  EXPECT_EQ(get_key_map(config, &pad, &unknown), 0);
  EXPECT_EQ(release_inputs(config), 1);
}

TEST_F(ConfigFile, KeyMapMembersAreHexadecimalDeviceIds) {
  // Member names are read as hexadecimal: "5ac0102" is 0x05AC0102, with the vendor in the upper 16
  // bits and the product in the lower. "0" is the keyboard, and "zz" is rejected with its own
  // warning. The array under "12" fails the object read (expected 4, found 5).
  std::string path = write(R"({
    "key-map": {
      "5ac0102": {"A": 1, "Reserved": "0x0f", "Bogus": 3},
      "0": {"B": 41},
      "zz": {"A": 1},
      "12": [1, 2]
    }
  })");
  CaptureStderr();
  inputs_config* config = init_inputs(path.c_str());
  std::string err = GetCapturedStderr();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(err,
            "warn: key-map[zz] is not a hexadecimal device id\n"
            "warn: name[12] expect type=4, but 5\n");
  ASSERT_EQ(config->key_map_count, 2);
  EXPECT_EQ(config->key_maps[0].id.vendor, 0x05AC);
  EXPECT_EQ(config->key_maps[0].id.product, 0x0102);
  // "Reserved": "0x0f" lands in the last slot as 15; "Bogus" names no button and is dropped.
  EXPECT_EQ(keys_of(&config->key_maps[0]), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 15}));

  key_map* keyboard = nullptr;
  ASSERT_NE(get_key_map(config, &keyboard, nullptr), 0);
  // Accepted maps keep file order, so the keyboard's map comes second.
  EXPECT_EQ(keyboard, &config->key_maps[1]);

  port_pair* ports = nullptr;
  // Preset to -1 so the test would notice if a failing call wrote it.
  int count = -1;
  EXPECT_EQ(get_ports(config, &ports, &count), 0) << "no ports";
  behavior_texts* behavior = nullptr;
  EXPECT_NE(get_behavior(config, &behavior), 0);
  // get_behavior succeeds even without behaviour members; the texts are then NULL.
  EXPECT_EQ(behavior->confirm, nullptr);
  EXPECT_EQ(release_inputs(config), 1);
}

TEST_F(ConfigFile, UnreadableFilesGiveNoRecord) {
  const std::string missing = dir_ + "/missing.json";
  const std::string broken = write("{\"ports\": [");
  for (const std::string& path : {missing, broken}) {
    CaptureStderr();
    // A missing file and a broken one fail alike, and each loader prints one parse message.
    EXPECT_EQ(init_inputs(path.c_str()), nullptr);
    EXPECT_EQ(init_aging(path.c_str()), nullptr);
    std::string line = "config file: " + path + " parse failed!\n";
    EXPECT_EQ(GetCapturedStderr(), line + line);
  }
  EXPECT_EQ(init_inputs(nullptr), nullptr);
  EXPECT_EQ(init_aging(nullptr), nullptr);

  port_pair* ports = nullptr;
  int count = 0;
  key_map* map = nullptr;
  EXPECT_EQ(get_ports(nullptr, &ports, &count), 0);
  EXPECT_EQ(get_key_map(nullptr, &map, nullptr), 0);
  // Release returns 0 for null and 1 after freeing a loaded record.
  EXPECT_EQ(release_inputs(nullptr), 0);
  EXPECT_EQ(release_aging(nullptr), 0);
}

TEST_F(ConfigFile, AgingItemsInFileOrder) {
  // "enabled": "s 1" expands to "1", which reads as true; "priority": "-5" is a string turned into
  // an int.
  std::string path = write(R"({
    "items": [
      { "visable": true, "enabled": "s 1", "name": "GPU",
        "proc": { "env": "LOAD=1", "path": "/usr/bin/stress-ng", "params": "--cpu 4",
                  "status_filter": "cpu", "priority": "-5" } },
      { "name": "Idle" }
    ]
  })");
  aging_list* list = init_aging(path.c_str());
  ASSERT_NE(list, nullptr);
  int count = 0;
  ASSERT_NE(get_aging_item_num(list, &count), 0);
  EXPECT_EQ(count, 2);
  aging_item* item = nullptr;
  ASSERT_NE(get_aging_item_by_index(list, 0, &item), 0);
  EXPECT_EQ(item->visible, 1);
  EXPECT_EQ(item->enabled, 1);
  EXPECT_STREQ(item->name, "GPU");
  EXPECT_STREQ(item->env, "LOAD=1");
  EXPECT_STREQ(item->path, "/usr/bin/stress-ng");
  EXPECT_STREQ(item->params, "--cpu 4");
  EXPECT_STREQ(item->status_filter, "cpu");
  EXPECT_EQ(item->priority, -5);
  ASSERT_NE(get_aging_item_by_index(list, 1, &item), 0);
  EXPECT_STREQ(item->name, "Idle");
  // An item without "proc" keeps its program fields NULL.
  EXPECT_EQ(item->path, nullptr);
  // Index 2 is one past the last item, so the call returns 0.
  EXPECT_EQ(get_aging_item_by_index(list, 2, &item), 0);
  EXPECT_EQ(release_aging(list), 1);

  // An empty "items" array still gives a loaded list.
  list = init_aging(write("{\"items\": []}").c_str());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->loaded, 1);
  EXPECT_EQ(get_aging_item_num(list, &count), 0) << "an empty array counts as missing";
  EXPECT_EQ(get_aging_item_by_index(list, 0, &item), 0);
  EXPECT_EQ(release_aging(list), 1);
}

}  // namespace
