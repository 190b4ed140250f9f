/*
 * A gtest fixture that runs the hotkey handler behind SDL's input filter. SetUp resets the switch
 * file, empties SDL's queue, installs the filter and starts the handler. Tests push events through
 * SDL, and next_event then pulls the handler's replies back out of the queue, setting other events
 * aside in passed_. Every menu list loaded is kept in menus_ and freed in TearDown, only after the
 * handler has stopped.
 */
#include "launcher.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>

namespace {

// Handler event types form one range from RESULT to MODE_WRITTEN, so a single range check
// recognises all of them.
bool is_handler_event(Uint32 type) { return type >= HANDLER_EVENT_RESULT && type <= HANDLER_EVENT_MODE_WRITTEN; }

}  // namespace

void Launcher::SetUp() {
  InputTest::SetUp();
  // Present and unchanged until a test writes it.
  tree_.write(HANDLER_SWITCH_FILE, "0");
  // The queue is flushed before the filter goes in, so events left by an earlier test are not read
  // as this test's.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  input_init();
  SDL_SetEventFilter(global_event_filter, nullptr);
  // One record per process: what an earlier test left held is gone.
  g_record = hotkey_record{};
  restart_handler();
}

void Launcher::TearDown() {
  // The handler stops before the menus are released, so it never uses a freed menu.
  stop_handler();
  SDL_SetEventFilter(nullptr, nullptr);
  release_all_menus();
  InputTest::TearDown();
}

void Launcher::release_all_menus() {
  for (menu_list* list : menus_) release_menus(list);
  menus_.clear();
}

void Launcher::restart_handler() {
  stop_handler();
  // The flag is set again before handler_init because an earlier stop_handler may have cleared it.
  __atomic_store_n(&running_, 1, __ATOMIC_RELEASE);
  handler_init(&running_);
  handler_started_ = true;
}

void Launcher::stop_handler(bool clear_flag) {
  if (!handler_started_) return;
  // With clear_flag false the flag stays set, so handler_destroy has to end the handler by itself.
  if (clear_flag) __atomic_store_n(&running_, 0, __ATOMIC_RELEASE);
  handler_destroy();
  handler_started_ = false;
}

bool Launcher::send(SDL_Event event) { return SDL_PushEvent(&event) == 1; }

bool Launcher::key_down(SDL_Scancode scancode, bool repeat) {
  SDL_Event e = key(SDL_KEYDOWN, scancode);
  e.key.repeat = repeat ? 1 : 0;
  return send(e);
}

bool Launcher::key_up(SDL_Scancode scancode) { return send(key(SDL_KEYUP, scancode)); }

bool Launcher::joy_down(SDL_JoystickID which, Uint8 b) { return send(button(SDL_JOYBUTTONDOWN, which, b)); }

bool Launcher::joy_up(SDL_JoystickID which, Uint8 b) { return send(button(SDL_JOYBUTTONUP, which, b)); }

std::optional<HandlerEvent> Launcher::next_event(Uint32 timeout_ms) {
  const Uint32 start = SDL_GetTicks();
  for (;;) {
    // Unsigned subtraction keeps the elapsed time right even if the tick counter wraps.
    const Uint32 spent = SDL_GetTicks() - start;
    if (spent >= timeout_ms) return std::nullopt;
    SDL_Event e;
    // A zero return loops back to the time check, which gives nullopt once the budget is spent.
    if (SDL_WaitEventTimeout(&e, static_cast<int>(timeout_ms - spent)) == 0) continue;
    if (is_handler_event(e.type)) return HandlerEvent{e.type, e.user.code, e.user.data1, e.common.timestamp};
    passed_.push_back(e);
  }
}

std::vector<HandlerEvent> Launcher::events_within(Uint32 ms) {
  std::vector<HandlerEvent> events;
  const Uint32 start = SDL_GetTicks();
  while (SDL_GetTicks() - start < ms) {
    // Each wait gets only the time that is left: with ms 200 and 150 spent, it waits at most 50.
    if (auto e = next_event(ms - (SDL_GetTicks() - start))) events.push_back(*e);
  }
  return events;
}

menu_info* Launcher::load_menu(const std::string& json) {
  // Named by the count of menus loaded so far (/menus/0, then /menus/1), so each load reads a
  // fresh file.
  const std::string dir = "/menus/" + std::to_string(menus_.size());
  tree_.write(dir + "/menu.json", json);
  SCOPED_TRACE(json);
  return load_menus(tree_.path(dir), 1);
}

menu_info* Launcher::load_menus(const std::string& directory, int load_all) {
  menu_list* list = init_menus(directory.c_str(), load_all);
  EXPECT_NE(list, nullptr) << directory;
  if (list == nullptr) return nullptr;
  menus_.push_back(list);
  menu_info* menu = nullptr;
  EXPECT_EQ(get_menu_by_id(list, &menu, 0), 1) << directory;
  return menu;
}

std::string Launcher::script(const std::string& name, const std::string& body) {
  return tree_.write("/bin/" + name, "#!/bin/sh\n" + body, 0755);
}

void Launcher::replace_program(callback_block* block, const std::string& path) {
  // The old path is freed before the strdup copy takes its place, so the block still holds one
  // heap string.
  free(block->path);
  block->path = strdup(path.c_str());
}

std::pair<HandlerEvent, HandlerEvent> Launcher::finish_test(menu_info* menu) {
  HandlerEvent result{};
  HandlerEvent exit{};
  if (auto e = next_event()) result = *e;
  EXPECT_EQ(result.type, static_cast<Uint32>(HANDLER_EVENT_RESULT));
  if (result.type == HANDLER_EVENT_RESULT && result.data1 != nullptr) static_cast<callback_block*>(result.data1)->result = result.code;
  // Busy is cleared after the result is stored and before PROC_EXIT is taken, in the menu
  // program's order.
  if (menu != nullptr) menu->busy = 0;
  if (auto e = next_event()) exit = *e;
  EXPECT_EQ(exit.type, static_cast<Uint32>(HANDLER_EVENT_PROC_EXIT));
  remove_proc(static_cast<wq_process*>(exit.data1));
  return {result, exit};
}

bool Launcher::thread_running(const std::string& name) {
  bool found = false;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* e = readdir(dir)) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    // Thread names in comm hold at most 15 characters, so the name is cut before comparing.
    if (std::getline(comm, line) && line == name.substr(0, 15)) found = true;
  }
  closedir(dir);
  return found;
}
