/*
 * Tests init_menus and the menu lookups. Menu files are written into a throw-away folder and
 * loaded with or without load_all. The resulting linked list is checked for which files were kept,
 * their order, and how each member and callback type is read. The fixture keeps the list in list_
 * and frees it in TearDown. Tests that release the list themselves either reload into list_ or
 * reset it, so no list is freed twice. The last test builds a list by hand on the stack to pin
 * down the lookup order.
 */
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "board_tree.h"
#include "wq_config.h"

namespace {

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class MenuDir : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tree_.root(); }
  void TearDown() override {
    // Skipped when a load returned nullptr or a test already released and cleared list_.
    if (list_ != nullptr) release_menus(list_);
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name) << text;
  }
  // Menu files in the order the directory lists them.
  std::vector<std::string> directory_order() {
    // Applies the filter the tests expect of init_menus: a .json suffix and no leading dot.
    // readdir gives the directory's own order, unsorted.
    std::vector<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d)) {
      if (has_json_suffix(e->d_name) && e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
    return names;
  }
  std::vector<std::string> names_in_list() {
    std::vector<std::string> names;
    // An unnamed menu shows as "", so the comparison never reads NULL.
    for (menu_node* n = list_->head; n != nullptr; n = n->next) names.push_back(n->menu->name ? n->menu->name : "");
    return names;
  }
  menu_list* load(int load_all) {
    // Kept in list_ so that TearDown frees it.
    list_ = init_menus(dir_.c_str(), load_all);
    return list_;
  }

  BoardTree tree_;  // a throw-away folder
  std::string dir_;
  menu_list* list_ = nullptr;
};

std::string simple_menu(const std::string& name, int id, const std::string& load = "true") {
  // The load argument is inserted raw, so callers pass JSON text such as "true" or "\"s true\"".
  return "{\"load\": " + load + ", \"name\": \"" + name + "\", \"menu-id\": " + std::to_string(id) + "}";
}

TEST_F(MenuDir, KeepsAtMostTenMatchingFilesNewestReadFirst) {
  // Twelve matching files are written, more than CONFIG_MAX_MENU_FILES, so only ten may be kept.
  for (int i = 0; i < 12; ++i) write("m" + std::to_string(i) + ".json", simple_menu("m" + std::to_string(i), i + 1));
  // The dot file and the .txt file are both skipped, so neither counts toward the ten.
  write(".hidden.json", simple_menu("hidden", 50));
  write("notes.txt", simple_menu("txt", 51));
  ASSERT_NE(load(0), nullptr);
  EXPECT_EQ(list_->loaded, 1);
  EXPECT_EQ(list_->count, 10);

  // The expected list is the first ten names in directory order, without ".json" (5 characters),
  // reversed because each menu read goes to the head.
  std::vector<std::string> expected = directory_order();
  expected.resize(10);
  for (auto& n : expected) n = n.substr(0, n.size() - 5);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(names_in_list(), expected);
}

TEST_F(MenuDir, ShortestAcceptedNameHasOneLetter) {
  write("a.json", simple_menu("a", 1));
  // "a.json" has exactly six characters and is kept; "b.jso" lacks the suffix.
  write("b.jso", simple_menu("b", 2));
  ASSERT_NE(load(0), nullptr);
  EXPECT_EQ(names_in_list(), std::vector<std::string>{"a"});
}

TEST_F(MenuDir, LoadMemberDecidesUnlessAllAreLoaded) {
  struct Case {
    const char* load;  // nullptr: no "load" member
    bool loaded;
    std::string err;
  };
  // "s true" expands to true, while "f true" gives no value and so is not loaded. The int 1 counts
  // as true with a type warning (1 boolean, 3 int), and a missing member means not loaded.
  const std::vector<Case> cases = {
      {"true", true, ""},
      {"\"s true\"", true, ""},
      {"\"f true\"", false, ""},
      {"1", true, "warn: name[load] expect type=1, but 3\n"},
      {"false", false, ""},
      {nullptr, false, ""},
  };
  for (const auto& c : cases) {
    // Clears the folder so only this case's x.json is read.
    std::system(("rm -f '" + dir_ + "'/*.json").c_str());
    std::string text = c.load ? simple_menu("x", 1, c.load) : "{\"name\": \"x\"}";
    write("x.json", text);
    CaptureStderr();
    ASSERT_NE(load(0), nullptr);
    EXPECT_EQ(GetCapturedStderr(), c.err) << (c.load ? c.load : "(none)");
    EXPECT_EQ(list_->count, c.loaded ? 1 : 0) << (c.load ? c.load : "(none)");
    release_menus(list_);
    // With load_all, the file is kept whatever "load" says.
    ASSERT_NE(load(1), nullptr);
    EXPECT_EQ(list_->count, 1) << "load_all ignores \"load\"";
    release_menus(list_);
    // Reset so that TearDown does not free the released list again.
    list_ = nullptr;
  }
}

TEST_F(MenuDir, BrokenFilesAreSkippedAndEmptyDirectoriesGiveNothing) {
  CaptureStderr();
  // An empty folder gives nullptr, and so does a folder that cannot be opened, which also prints
  // an opendir error.
  EXPECT_EQ(load(1), nullptr) << "no menu file at all";
  EXPECT_EQ(init_menus((dir_ + "/missing").c_str(), 1), nullptr);
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("opendir: "));

  write("broken.json", "{\"name\": ");
  CaptureStderr();
  // A broken file is reported and skipped, but the list still exists: loaded, with count 0.
  ASSERT_NE(load(1), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "config file: " + dir_ + "/broken.json parse failed!\n");
  EXPECT_EQ(list_->loaded, 1);
  EXPECT_EQ(list_->count, 0);
  release_menus(list_);

  // broken.json is still present, so the list holds only the good menu.
  write("good.json", simple_menu("good", 4));
  ASSERT_NE(load(1), nullptr);
  EXPECT_EQ(names_in_list(), std::vector<std::string>{"good"});
}

// Uses each member in an awkward form. "0x1A" is 26, the int name 7 becomes "7", "b echo v1.2"
// keeps echo's newline and "f hidden" gives NULL. A special id splits into two 16-bit halves, so
// 65537 gives 1 and 1. The type 7 callback is kept with a message, and the string callback warns
// and leaves type 0.
const char kFullMenu[] = R"({
  "load": true,
  "auto-test": "s 1",
  "menu-id": "0x1A",
  "name": 7,
  "board-status": 11,
  "top-title": "Factory line",
  "version": "b echo v1.2",
  "menu-title": "Main",
  "tips": "f hidden",
  "shifted": {
    "mode": "normal",
    "bg-color": "0xFF336699",
    "text-color": 16777215,
    "tips-zh": "zh",
    "tips-en": "en",
    "strategy": {
      "mask": "0x04030201",
      "special": [ {"id": "0x00120034", "name": "pin"}, {"id": 65537} ]
    }
  },
  "result": { "tips-zh": "rz", "tips-en": "re" },
  "hotkeys": [
    { "hotkey-id": "0x3", "status": -1, "longpress": 2000,
      "callback": { "type": 1, "proc": { "hide-menu": true, "env": "A=1", "path": "/usr/bin/lcd",
        "params": "-v", "on-result": "x", "success": "PASS", "failure": "FAIL" } } },
    { "hotkey-id": 1048576, "callback": { "type": 2, "func": { "name": "shift_mode", "params": "p" } } },
    { "hotkey-id": 4, "callback": { "type": 7 } },
    { "hotkey-id": 8, "callback": "wrong" }
  ],
  "items": [
    { "visable": true, "enabled": 0, "name": "Go", "tips": "b echo hi", "callback": { "type": 0, "menu-id": 3 } },
    { "visable": "f x", "enabled": "true", "name": "By name", "callback": { "type": 3, "name": "Sub" } },
    { "name": "No type", "callback": { "menu-id": 9 } },
    { "name": "No callback" }
  ]
})";

TEST_F(MenuDir, EveryMemberAndCallbackTypeIsRead) {
  write("full.json", kFullMenu);
  CaptureStderr();
  ASSERT_NE(load(0), nullptr);
  const std::string err = GetCapturedStderr();
  // The three warnings come from the type 7 callback, the string callback and the first item's int
  // "enabled"; the second item's string "enabled" expands without a warning.
  EXPECT_THAT(err, HasSubstr("unknown callback type.\n"));
  EXPECT_THAT(err, HasSubstr("warn: name[callback] expect type=4, but 6\n"));
  EXPECT_THAT(err, HasSubstr("warn: name[enabled] expect type=1, but 3\n"));
  ASSERT_EQ(list_->count, 1);
  const menu_info* m = list_->head->menu;

  EXPECT_EQ(m->auto_test, 1);
  EXPECT_EQ(m->menu_id, 26);
  EXPECT_STREQ(m->name, "7");
  EXPECT_EQ(m->board_status, 11);
  EXPECT_STREQ(m->top_title, "Factory line");
  EXPECT_STREQ(m->version, "v1.2\n");
  EXPECT_STREQ(m->menu_title, "Main");
  EXPECT_EQ(m->tips, nullptr);
  // busy and cursor are run-time fields and stay zero after reading.
  EXPECT_EQ(m->busy, 0);
  EXPECT_EQ(m->cursor, 0);
  EXPECT_STREQ(m->shifted_mode, "normal");
  EXPECT_EQ(static_cast<unsigned>(m->shifted_bg_color), 0xFF336699u);
  EXPECT_EQ(m->shifted_text_color, 0xFFFFFF);
  EXPECT_STREQ(m->shifted_tips_zh, "zh");
  EXPECT_STREQ(m->shifted_tips_en, "en");
  // Least significant byte first: 0x04030201 gives 1, 2, 3, 4.
  EXPECT_EQ((std::vector<int>(m->strategy_mask, m->strategy_mask + 4)), (std::vector<int>{1, 2, 3, 4}));
  ASSERT_EQ(m->special_count, 2);
  EXPECT_EQ(m->specials[0].id_high, 0x12);
  EXPECT_EQ(m->specials[0].id_low, 0x34);
  EXPECT_STREQ(m->specials[0].name, "pin");
  EXPECT_EQ(m->specials[1].id_high, 1);
  EXPECT_EQ(m->specials[1].id_low, 1);
  EXPECT_EQ(m->specials[1].name, nullptr);
  EXPECT_STREQ(m->result_tips_zh, "rz");
  EXPECT_STREQ(m->result_tips_en, "re");

  ASSERT_EQ(m->hotkey_count, 4);
  const menu_entry* h = m->hotkeys;
  EXPECT_EQ(h[0].hotkey_id, 3);
  EXPECT_EQ(h[0].status, -1);
  EXPECT_EQ(h[0].longpress, 2000);
  EXPECT_EQ(h[0].callback_type, CALLBACK_PROC);
  EXPECT_EQ(h[0].block.hide_menu, 1);
  EXPECT_STREQ(h[0].block.env, "A=1");
  EXPECT_STREQ(h[0].block.path, "/usr/bin/lcd");
  EXPECT_STREQ(h[0].block.params, "-v");
  EXPECT_STREQ(h[0].block.on_result, "x");
  EXPECT_STREQ(h[0].block.success, "PASS");
  EXPECT_STREQ(h[0].block.failure, "FAIL");
  EXPECT_EQ(h[0].block.result, 0);
  // 1048576 is 1 << 20.
  EXPECT_EQ(h[1].hotkey_id, 1 << 20);
  EXPECT_EQ(h[1].callback_type, CALLBACK_FUNC);
  EXPECT_STREQ(h[1].block.name, "shift_mode");
  EXPECT_STREQ(h[1].block.params, "p");
  EXPECT_EQ(h[2].callback_type, 7) << "an unknown type stays stored";
  // The string callback fails the object read, so the entry keeps type 0.
  EXPECT_EQ(h[3].callback_type, 0);

  ASSERT_EQ(m->item_count, 4);
  const menu_entry* it = m->items;
  EXPECT_EQ(it[0].visible, 1);
  EXPECT_EQ(it[0].enabled, 0);
  EXPECT_STREQ(it[0].name, "Go");
  EXPECT_STREQ(it[0].tips, "hi\n");
  EXPECT_EQ(it[0].callback_type, CALLBACK_MENU_ID);
  EXPECT_EQ(it[0].block.menu_id, 3);
  EXPECT_EQ(it[1].visible, 0);
  EXPECT_EQ(it[1].enabled, 1);
  EXPECT_EQ(it[1].callback_type, CALLBACK_MENU_NAME);
  EXPECT_STREQ(it[1].block.name, "Sub");
  // Type 0 is also what an entry gets without a readable callback, so 0 alone does not mean a
  // menu-id was read.
  EXPECT_EQ(it[2].callback_type, 0);
  EXPECT_EQ(it[2].block.menu_id, 0) << "without a type the callback is not read";
  EXPECT_EQ(it[3].callback_type, 0);
  EXPECT_EQ(it[3].block.menu_id, 0);
}

TEST_F(MenuDir, LookupByIdAndName) {
  // A hand-built list, so that the order is known: 5, 3, 3 from the head.
  menu_list list{};
  // Lookups need loaded set to 1; it is cleared later so that release_menus leaves these stack
  // objects alone.
  list.loaded = 1;
  menu_info a{}, b{}, c{};
  char na[] = "five", nb[] = "three", nc[] = "three";
  a.menu_id = 5, a.name = na;
  b.menu_id = 3, b.name = nb;
  c.menu_id = 3, c.name = nc;
  // The nodes link n1, n2, n3, which hold a (id 5), b (id 3) and c (id 3).
  menu_node n3{nullptr, &c}, n2{&n3, &b}, n1{&n2, &a};
  list.head = &n1;
  list.count = 3;

  menu_info* out = nullptr;
  // Ids 0 and -4 both resolve to b, the first menu in list order with the smallest id. An exact id
  // takes the first match, so 3 gives b, not c.
  EXPECT_EQ(get_menu_by_id(&list, &out, 0), 1);
  EXPECT_EQ(out, &b) << "smallest id, first in list order";
  EXPECT_EQ(get_menu_by_id(&list, &out, -4), 1);
  EXPECT_EQ(out, &b);
  EXPECT_EQ(get_menu_by_id(&list, &out, 3), 1);
  EXPECT_EQ(out, &b);
  EXPECT_EQ(get_menu_by_id(&list, &out, 5), 1);
  EXPECT_EQ(out, &a);
  out = nullptr;
  // An id that no menu has returns 0 and leaves out as it was.
  EXPECT_EQ(get_menu_by_id(&list, &out, 9), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(get_menu_by_id(&list, nullptr, 5), 0);
  EXPECT_EQ(get_menu_by_id(nullptr, &out, 5), 0);

  EXPECT_EQ(get_menu_by_name(&list, &out, "three"), 1);
  EXPECT_EQ(out, &b);
  // A name must match whole, so "thre" finds nothing.
  EXPECT_EQ(get_menu_by_name(&list, &out, "thre"), 0);
  EXPECT_EQ(get_menu_by_name(&list, &out, nullptr), 0);

  list.loaded = 0;
  EXPECT_EQ(get_menu_by_id(&list, &out, 5), 0);
  EXPECT_EQ(release_menus(&list), 0) << "a list that is not loaded is not freed";
  menu_list empty{};
  empty.loaded = 1;
  // A loaded but empty list finds nothing, even for id 0.
  EXPECT_EQ(get_menu_by_id(&empty, &out, 0), 0);
  EXPECT_EQ(release_menus(nullptr), 0);
}

}  // namespace
