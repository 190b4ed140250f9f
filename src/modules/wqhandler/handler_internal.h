// Shared inside the hotkey handler module.
#pragma once

#include <stdlib.h>

#include "wq_base.h"
#include "wq_handler.h"

#define HANDLER_LOG(level, ...) wq_log("src/modules/wqhandler", __func__, __LINE__, "HANDLER", level, __VA_ARGS__)

namespace handler {

// Time between HANDLER_EVENT_RESULT and HANDLER_EVENT_PROC_EXIT.
constexpr Uint32 kExitDelayMs = 300;

SDL_Event user_event(int type, int code, void* data1, void* data2);

// HANDLER_EVENT_RESULT, 300 ms, then HANDLER_EVENT_PROC_EXIT with `handle`.
void report_outcome(callback_block* block, int code, wq_process* handle);

// The item under the cursor, or NULL (with the log line) when the cursor is
// outside the items.
menu_entry* cursor_item(menu_info* menu);

// Out of memory while building handler records ends the program.
[[noreturn]] void out_of_memory();

// Frees every node (malloc'd) of a list built with wq_list_add, calling
// `each` on it first; says `empty` when there is none.
template <typename Node, typename Each>
void free_list(Node*& head, const char* empty, Each each) {
  if (head == nullptr) {
    HANDLER_LOG(1, "%s", empty);
    return;
  }
  while (head != nullptr) {
    Node* node = head;
    head = node->next;
    each(node);
    free(node);
  }
}

// Ends and frees every listed test program.
void destroy_procs();

// The display-switch watcher thread.
void start_watcher(char* running);
void stop_watcher();

}  // namespace handler
