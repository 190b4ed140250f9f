// The board's key store: small named values that survive a restart (the
// serial number, for one).
//
// One file per key, "/var/lib/keystore/NAME" (below $BOARD_ROOT when set),
// holding exactly the value's bytes. Key names are 1 to 31 characters of
// [a-z0-9_]; any other name is neither found nor written, so a name never
// becomes a path of its own. A write replaces the value as a whole or not at
// all: a failed or interrupted write leaves the previous value in place.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Longest value the store keeps, in bytes.
#define KEY_DATA_MAX 128

// Folder of the key files, on the board.
#define KEY_DATA_DIR "/var/lib/keystore"

// Reads the value of `name` into `buffer` (at most `size` bytes; a longer
// value is cut to `size`) and stores the number of bytes placed in `length`.
// 0 when the key was found and read, -1 otherwise (unknown or invalid name,
// unreadable value, bad arguments).
int key_data_read(const char* name, char* buffer, int size, int* length);

// Stores `length` bytes of `data` (0 to KEY_DATA_MAX) as the value of
// `name`. 0 when written and on disk, -1 otherwise.
int key_data_write(const char* name, const char* data, int length);

#ifdef __cplusplus
}
#endif
