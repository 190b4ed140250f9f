// Menu actions and the test programs they start.
//
// A test program runs through the process module; its output is judged line
// by line against the entry's success and failure texts on the program's
// reader thread, and the outcome reaches the menu program as
// HANDLER_EVENT_RESULT and, 300 ms later, HANDLER_EVENT_PROC_EXIT. The list
// of started programs is touched only on the menu program's thread.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "handler_internal.h"

namespace {

constexpr size_t kCommandSize = 1024;

struct proc_node {
  proc_node* next;
  wq_process* handle;
};

proc_node* g_procs = nullptr;

// One per started program; owned by its output callback.
struct run_context {
  callback_block* block;
  int result;  // 1 pass, -1 fail, 0 none
};

// Runs on the program's reader thread: touches only its own context.
void proc_callback(wq_process* handle, const char* line, void* user) {
  auto* context = static_cast<run_context*>(user);
  if (line != nullptr) {
    const callback_block* block = context->block;
    if (block->success != nullptr && strstr(line, block->success) != nullptr) context->result = 1;
    // Failure wins on a line holding both.
    if (block->failure != nullptr && strstr(line, block->failure) != nullptr) context->result = -1;
    return;
  }
  callback_block* block = context->block;
  const int result = context->result;
  delete context;
  handler::report_outcome(block, result, handle);
}

// The program's variable goes into the menu program's own environment, so
// that every later program inherits it. setenv copies: the menu text it
// comes from is freed with the menus.
void export_env(const char* env) {
  const char* equals = strchr(env, '=');
  if (equals == nullptr || equals == env) {
    HANDLER_LOG(3, "invalid env: %s\n", env);
    return;
  }
  const std::string name(env, static_cast<size_t>(equals - env));
  if (setenv(name.c_str(), equals + 1, 1) != 0) HANDLER_LOG(3, "invalid env: %s\n", env);
}

__attribute__((format(printf, 2, 3))) wq_process* create_proc(run_context* context, const char* format, ...) {
  char command[kCommandSize];
  va_list args;
  va_start(args, format);
  vsnprintf(command, sizeof command, format, args);  // longer commands are cut
  va_end(args);
  wq_process* handle = wq_process_create(command, proc_callback, context);
  if (handle == nullptr) return nullptr;
  auto* node = static_cast<proc_node*>(calloc(1, sizeof(proc_node)));
  if (node == nullptr) handler::out_of_memory();
  node->handle = handle;
  wq_list_add(&g_procs, node);
  return handle;
}

}  // namespace

namespace handler {

SDL_Event user_event(int type, int code, void* data1, void* data2) {
  SDL_Event event;
  SDL_zero(event);
  event.type = static_cast<Uint32>(type);
  event.common.timestamp = SDL_GetTicks();
  event.user.code = code;
  event.user.data1 = data1;
  event.user.data2 = data2;
  return event;
}

void report_outcome(callback_block* block, int code, wq_process* handle) {
  SDL_Event result = user_event(HANDLER_EVENT_RESULT, code, block, nullptr);
  SDL_PushEvent(&result);
  // Measured on SDL's clock, which stamps the events: a sleep on another
  // clock may come out a tick short on it.
  for (Uint32 spent = 0; spent < kExitDelayMs; spent = SDL_GetTicks() - result.common.timestamp) {
    SDL_Delay(kExitDelayMs - spent);
  }
  push_user_event(HANDLER_EVENT_PROC_EXIT, code, handle, nullptr);
}

menu_entry* cursor_item(menu_info* menu) {
  if (menu->cursor < 0 || menu->cursor >= menu->item_count || menu->items == nullptr) {
    HANDLER_LOG(3, "the menu cursor is incorrect!!!\n");
    return nullptr;
  }
  return &menu->items[menu->cursor];
}

void out_of_memory() {
  perror("malloc");
  exit(255);
}

void destroy_procs() {
  free_list(g_procs, "destory procs failed\n", [](proc_node* node) { wq_process_destroy(node->handle); });
}

}  // namespace handler

extern "C" int push_user_event(int type, int code, void* data1, void* data2) {
  SDL_Event event = handler::user_event(type, code, data1, data2);
  return SDL_PushEvent(&event);
}

extern "C" int handle_confirm(menu_info* menu) {
  if (menu == nullptr || menu->cursor < 0 || menu->cursor >= menu->item_count || menu->items == nullptr) return 0;
  menu_entry* item = &menu->items[menu->cursor];
  HANDLER_LOG(0, "[%d]handle confirm\n", menu->cursor);
  callback_block* block = &item->block;
  switch (item->callback_type) {
    case CALLBACK_MENU_ID:
      push_user_event(HANDLER_EVENT_GOTO_MENU, block->menu_id, nullptr, nullptr);
      break;
    case CALLBACK_PROC:
      run_proc(menu, block);
      break;
    case CALLBACK_FUNC:
      if (block->name != nullptr) call_func(block->name, menu);
      break;
    case CALLBACK_MENU_NAME:
      push_user_event(HANDLER_EVENT_GOTO_MENU, -1, block->name, nullptr);
      break;
    default:
      break;
  }
  return 1;
}

extern "C" int handle_cancel(menu_info* menu) {
  (void)menu;
  return 0;
}

extern "C" wq_process* run_proc(menu_info* menu, callback_block* block) {
  if (menu == nullptr || block == nullptr) return nullptr;
  if (block->path == nullptr) {
    HANDLER_LOG(0, "Nothing to do.\n");
    return nullptr;
  }
  // The item under the cursor decides, also for a hotkey; a menu without
  // items lets a hotkey run its own program.
  const menu_entry* item = nullptr;
  if (menu->item_count > 0) {
    item = handler::cursor_item(menu);
    if (item == nullptr) return nullptr;
  }
  menu->busy = 1;
  menu->show_menu = block->hide_menu ? 0 : 1;
  block->result = 0;
  auto* context = new (std::nothrow) run_context{block, 0};
  if (context == nullptr) handler::out_of_memory();

  wq_process* handle = nullptr;
  if (item == nullptr || item->enabled) {
    if (block->env != nullptr) export_env(block->env);
    handle = block->params != nullptr ? create_proc(context, "%s %s", block->path, block->params)
                                      : create_proc(context, "%s", block->path);
  }
  // A disabled item, or a program that could not be started, ends at once
  // with no result, so that the menu does not stay busy.
  if (handle == nullptr) proc_callback(nullptr, nullptr, context);
  return handle;
}

extern "C" void remove_proc(wq_process* handle) {
  if (handle == nullptr) return;
  for (proc_node** link = &g_procs; *link != nullptr; link = &(*link)->next) {
    proc_node* node = *link;
    if (node->handle != handle) continue;
    *link = node->next;
    free(node);
    wq_process_destroy(handle);
    return;
  }
}

extern "C" void hotkey_proc_real(int id, menu_info* menu, menu_entry* entry) {
  HANDLER_LOG(1, "hotkey_proc_real: hotkey_id=%u\n", static_cast<unsigned>(id));
  if (entry != nullptr) run_proc(menu, &entry->block);
}
