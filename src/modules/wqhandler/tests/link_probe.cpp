// A program that links the input module and the handler and calls no hotkey
// function at all: the button hooks it ends up with must still be the
// handler's, not the input module's weak defaults (checked on the binary).
#include "wq_handler.h"

int main() {
  char running = 0;
  handler_init(&running);
  input_init();
  SDL_Event event;
  SDL_zero(event);
  global_event_filter(nullptr, &event);
  input_destroy();
  handler_destroy();
  return 0;
}
