// Named functions of menu entries, the handler's start and end, the boot
// mode text and the auto start-up file.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board_root.h"
#include "handler_internal.h"
#include "partition.h"
#include "sysutil.h"

namespace {

typedef int (*named_fn)(menu_info* menu);

struct func_node {
  func_node* next;
  const char* name;
  named_fn func;
};

func_node* g_funcs = nullptr;

constexpr Uint32 kUsbWaitMs = 5000;
constexpr Uint32 kUsbPollMs = 100;

// Room for "%d %u" of any two values and its NUL.
constexpr size_t kStartupTextSize = 24;
constexpr size_t kModeMax = sizeof(bootloader_message::status) - 1;

// A thread that reports on a callback_block: a USB check, or the report of a
// passed power-switch check. Joined by handler_destroy (or by the next start
// once done) so that none outlives the menus it points into.
struct check_thread {
  callback_block* block = nullptr;
  int port = 0;  // USB checks: 0 = USB port 1
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  SDL_Thread* thread = nullptr;
};

std::mutex g_checks_lock;
std::vector<std::unique_ptr<check_thread>> g_checks;

bool start_check(SDL_ThreadFunction entry, const char* name, callback_block* block, int port) {
  auto check = std::make_unique<check_thread>();
  check->block = block;
  check->port = port;
  std::lock_guard<std::mutex> lock(g_checks_lock);
  // Threads that have finished are joined here, so the list stays short.
  auto finished = std::stable_partition(g_checks.begin(), g_checks.end(),
                                        [](const std::unique_ptr<check_thread>& c) { return !c->done.load(); });
  for (auto it = finished; it != g_checks.end(); ++it) SDL_WaitThread((*it)->thread, nullptr);
  g_checks.erase(finished, g_checks.end());

  check->thread = SDL_CreateThread(entry, name, check.get());
  if (check->thread == nullptr) return false;
  g_checks.push_back(std::move(check));
  return true;
}

void end_checks() {
  std::vector<std::unique_ptr<check_thread>> checks;
  {
    std::lock_guard<std::mutex> lock(g_checks_lock);
    checks.swap(g_checks);
  }
  for (auto& check : checks) check->stop = true;
  for (auto& check : checks) SDL_WaitThread(check->thread, nullptr);
}

void usb_detect(check_thread* check) {
  if (check->block == nullptr) {
    HANDLER_LOG(3, "usb port detect failed.\n");
    push_user_event(HANDLER_EVENT_RESULT, -1, nullptr, nullptr);
    return;
  }
  const Uint32 start = SDL_GetTicks();
  while (!check->stop) {
    if (check_joystick(static_cast<unsigned>(check->port))) {
      handler::report_outcome(check->block, 1, nullptr);
      return;
    }
    if (SDL_GetTicks() - start >= kUsbWaitMs) {
      HANDLER_LOG(3, "usb port %d failed.\n", check->port + 1);
      push_user_event(HANDLER_EVENT_RESULT, -1, check->block, nullptr);
      return;
    }
    SDL_Delay(kUsbPollMs);
  }
}

int usb_detect_thrd(void* arg) {
  auto* check = static_cast<check_thread*>(arg);
  usb_detect(check);
  check->done = true;
  return 0;
}

int check_usb_port(menu_info* menu, int port) {
  if (menu == nullptr) return 0;
  menu_entry* item = handler::cursor_item(menu);
  if (item == nullptr) return 0;
  menu->busy = 1;
  if (!start_check(usb_detect_thrd, "check_usb_port", &item->block, port)) {
    HANDLER_LOG(3, "usb port detect failed.\n");
    push_user_event(HANDLER_EVENT_RESULT, -1, &item->block, nullptr);
    return 0;
  }
  return 1;
}

// The power-switch check: passes with the first press of the power key that
// follows a release of it.
struct power_watch {
  callback_block* block = nullptr;
  unsigned state = 0;
};
constexpr unsigned kPressedSeen = 1u << 0;
constexpr unsigned kReleasedSeen = 1u << 16;

power_watch g_power;

int power_report_thrd(void* arg) {
  auto* check = static_cast<check_thread*>(arg);
  handler::report_outcome(check->block, 1, nullptr);
  check->done = true;
  return 0;
}

// Called by SDL for every event it queues, on the thread that queues it.
// The report runs on a thread of its own: pushing from inside a watch that
// has just removed itself would re-enter SDL's watch list mid-dispatch, and
// the 300 ms wait would hold up whoever pumps the events.
int power_switch_watch(void* userdata, SDL_Event* event) {
  auto* watch = static_cast<power_watch*>(userdata);
  const bool key = event->type == SDL_KEYDOWN || event->type == SDL_KEYUP;
  if (!key || static_cast<int>(event->key.keysym.scancode) != board_key::power) return 0;
  event->common.timestamp = 0;  // hidden from convert_to_key
  if (event->type == SDL_KEYDOWN) {
    watch->state |= kPressedSeen;
  } else {
    watch->state = kReleasedSeen;
  }
  if (watch->state != (kPressedSeen | kReleasedSeen)) return 0;
  SDL_DelEventWatch(power_switch_watch, watch);
  watch->state = 0;
  if (!start_check(power_report_thrd, "power_switch", watch->block, 0)) {
    // Still answer, without passing through the filter and watches again.
    SDL_Event result = handler::user_event(HANDLER_EVENT_RESULT, 1, watch->block, nullptr);
    SDL_PeepEvents(&result, 1, SDL_ADDEVENT, 0, 0);
  }
  return 0;
}

void end_power_watch() {
  SDL_DelEventWatch(power_switch_watch, &g_power);
  g_power = power_watch{};
}

void add_func(const char* name, named_fn func) {
  auto* node = static_cast<func_node*>(calloc(1, sizeof(func_node)));
  if (node == nullptr) handler::out_of_memory();
  node->name = name;
  node->func = func;
  wq_list_add(&g_funcs, node);
}

void destory_funcs() {
  handler::free_list(g_funcs, "destory funcs failed\n", [](func_node*) {});
}

// Items that count for the mode shift: programs and functions by their
// result words, menu jumps by name when they hold one.
bool all_tests_passed(const menu_info* menu) {
  for (int i = 0; i < menu->item_count; ++i) {
    const menu_entry& item = menu->items[i];
    switch (item.callback_type) {
      case CALLBACK_PROC:
      case CALLBACK_FUNC:
        if (item.block.result <= 0) return false;
        break;
      case CALLBACK_MENU_NAME:
        if (item.block.name == nullptr) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

// Whole decimal int of text at *at (leading blanks allowed); false when
// there is none or it does not fit.
bool parse_int(const char*& at, int& value) {
  char* end = nullptr;
  errno = 0;
  const long parsed = strtol(at, &end, 10);
  if (end == at || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  at = end;
  return true;
}

}  // namespace

extern "C" void handler_init(char* running) {
  handler::start_watcher(running);
  if (g_funcs != nullptr) return;  // built by an earlier init
  add_func("check_usb_port1", check_usb_port1);
  add_func("check_usb_port2", check_usb_port2);
  add_func("shift_mode", shift_mode);
  add_func("check_power_switch", check_power_switch);
  add_func("setup_auto_startup", setup_auto_startup);
}

extern "C" void handler_destroy(void) {
  destory_funcs();
  handler::destroy_procs();
  end_power_watch();
  end_checks();
  handler::stop_watcher();
}

extern "C" int call_func(const char* name, menu_info* menu) {
  if (name == nullptr) name = "";
  for (const func_node* node = g_funcs; node != nullptr; node = node->next) {
    if (strncmp(node->name, name, strlen(node->name)) != 0) continue;
    if (node->func == nullptr) break;
    const int result = node->func(menu);
    if (result == 0) HANDLER_LOG(3, "call func %s failed\n", name);
    return result;
  }
  HANDLER_LOG(3, "call func %s failed: function not found\n", name);
  return 0;
}

extern "C" void hotkey_func_real(int id, menu_info* menu, menu_entry* entry) {
  HANDLER_LOG(1, "hotkey_func_real: hotkey_id=%u\n", static_cast<unsigned>(id));
  if (menu != nullptr && entry != nullptr && entry->block.name != nullptr) call_func(entry->block.name, menu);
}

extern "C" int check_usb_port1(menu_info* menu) { return check_usb_port(menu, 0); }

extern "C" int check_usb_port2(menu_info* menu) { return check_usb_port(menu, 1); }

extern "C" int check_power_switch(menu_info* menu) {
  if (menu == nullptr) return 0;
  menu_entry* item = handler::cursor_item(menu);
  if (item == nullptr) return 0;
  menu->busy = 1;
  // One watch at a time: a new check answers for the newest item.
  end_power_watch();
  g_power.block = &item->block;
  SDL_AddEventWatch(power_switch_watch, &g_power);
  return 1;
}

extern "C" int shift_mode(menu_info* menu) {
  if (menu == nullptr || menu->shift_block != 0) return 0;
  if (!all_tests_passed(menu)) {
    HANDLER_LOG(3, "Not all test pass\n");
    return 0;
  }
  if (menu->shifted_mode != nullptr && write_mode(menu->shifted_mode)) {
    HANDLER_LOG(1, "write mode success.\n");
    push_user_event(HANDLER_EVENT_MODE_WRITTEN, 1, nullptr, nullptr);
    return 1;
  }
  HANDLER_LOG(3, "write mode failed.\n");
  push_user_event(HANDLER_EVENT_MODE_WRITTEN, -1, nullptr, nullptr);
  return 0;
}

extern "C" int handle_mode_changed(menu_info* menu) { return shift_mode(menu); }

extern "C" int setup_auto_startup(menu_info* menu) {
  if (menu == nullptr) return 0;
  const std::string path = board_path(HANDLER_STARTUP_FILE);
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (remove(path.c_str()) != 0) {
      HANDLER_LOG(3, "delete startup file: failed.\n");
      return 0;
    }
    HANDLER_LOG(1, "delete startup file: success.\n");
    return 1;
  }
  char text[kStartupTextSize] = {};
  const int length = menu->cursor >= 0 ? snprintf(text, sizeof text, "%d %u", menu->menu_id,
                                                  static_cast<unsigned>(menu->cursor))
                                       : 0;
  if (length <= 0 || write_to_file(path.c_str(), text, length) <= 0) {
    HANDLER_LOG(3, "write startup file: failed.\n");
    return 0;
  }
  HANDLER_LOG(1, "write startup file: success.\n");
  return 1;
}

extern "C" int get_auto_startup(int* menu_id, int* cursor) {
  if (menu_id == nullptr || cursor == nullptr) return 0;
  char text[kStartupTextSize] = {};
  const int got = read_from_file(board_path(HANDLER_STARTUP_FILE).c_str(), text, sizeof text - 1);
  if (got <= 0) return 0;
  text[got] = '\0';
  const char* at = text;
  int id = 0;
  int position = 0;
  if (!parse_int(at, id) || !parse_int(at, position)) return 0;
  *menu_id = id;
  *cursor = position;
  return 1;
}

extern "C" int write_mode(const char* mode) {
  if (mode == nullptr) return 0;
  bootloader_message block = {};
  strncpy(block.status, mode, kModeMax);
  return set_bootloader_message_block(&block) == 0 ? 1 : 0;
}

extern "C" int read_mode(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  bootloader_message block;
  if (get_bootloader_message_block(&block) != 0) return 0;
  const size_t length = std::min(strnlen(block.status, kModeMax), static_cast<size_t>(size) - 1);
  memcpy(buffer, block.status, length);
  buffer[length] = '\0';
  return 1;
}
