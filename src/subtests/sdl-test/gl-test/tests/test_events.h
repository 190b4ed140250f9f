// Test support: SDL events as an operator's keys and joypad send them.
#pragma once

#include <SDL.h>

// A zeroed event of `type`; the helpers below fill in its one member.
inline SDL_Event of_type(Uint32 type) {
  SDL_Event e{};
  e.type = type;
  return e;
}

inline SDL_Event key_down(SDL_Scancode scancode, SDL_Keycode sym) {
  SDL_Event e = of_type(SDL_KEYDOWN);
  e.key.keysym.scancode = scancode;
  e.key.keysym.sym = sym;
  return e;
}

inline SDL_Event hat(Uint8 value) {
  SDL_Event e = of_type(SDL_JOYHATMOTION);
  e.jhat.value = value;
  return e;
}

inline SDL_Event axis(Uint8 index, Sint16 value) {
  SDL_Event e = of_type(SDL_JOYAXISMOTION);
  e.jaxis.axis = index;
  e.jaxis.value = value;
  return e;
}

inline SDL_Event button(Uint32 type, Uint8 index) {
  SDL_Event e = of_type(type);
  e.jbutton.button = index;
  return e;
}
