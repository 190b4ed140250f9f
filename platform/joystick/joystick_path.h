// The joypad device lookups that the board's SDL build and kernel provide.
//
// The board's SDL has SDL_JoystickDevicePathForIndex; stock SDL has
// SDL_JoystickPathForIndex, which gives the same evdev node. The physical
// path (EVIOCGPHYS) tells which USB port a joypad sits on. Both lookups can
// be replaced, since SDL's virtual joysticks have neither a node nor a
// physical path.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The evdev node of the joystick at an SDL device index, or NULL.
const char* SDL_JoystickDevicePathForIndex(int device_index);

// Opens `node` read-only, reads its physical path into `phys` (always
// NUL-terminated; empty when the node is no evdev device) and closes it.
// Returns 0, or -1 (errno set) when the node cannot be opened or the
// arguments are unusable.
int evdev_get_phys(const char* node, char* phys, size_t size);

typedef const char* (*joystick_path_lookup)(int device_index);
typedef int (*evdev_phys_reader)(const char* node, char* phys, size_t size);

// Routes the two lookups above through other functions; NULL restores the
// stock one. For tests.
void joystick_lookups_replace(joystick_path_lookup path, evdev_phys_reader phys);

#ifdef __cplusplus
}
#endif
