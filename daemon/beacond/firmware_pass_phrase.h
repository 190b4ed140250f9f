// The firmware pass phrase: the secret the lamps' firmware expects in every
// firmware offer (frame 20). It is a setting, read once at start-up from a
// file that only the daemon's user can read, and it is never logged.
#pragma once

#include <cstddef>
#include <string>

inline constexpr const char* kFirmwarePassPhrasePath = "/etc/beacond/firmware_pass_phrase";
// The offer's field holds 257 bytes; a longer phrase would be cut, so it is
// refused instead.
inline constexpr size_t kMaxFirmwarePassPhrase = 256;

// The first line of the file at `path` (a host path), its newline dropped.
// Empty (unset) when the file is missing, unreadable, not a regular file,
// empty, or its first line is longer than kMaxFirmwarePassPhrase bytes; every
// case but a missing or empty file logs its own WARNING first. An unset phrase
// logs WARNING "firmware pass phrase not set".
std::string read_firmware_pass_phrase(const std::string& path);

// read_firmware_pass_phrase of the board's setting file.
std::string load_firmware_pass_phrase();
