// Lamp firmware versions: three dot-separated decimal numbers ("1.4.1").
// Lamps of old firmware send none, and a version the station cannot use
// (not three numbers, or a part outside 0..9) is replaced by a fixed old
// one, so such a lamp counts as needing an update.
#pragma once

#include <array>
#include <optional>
#include <string>

// The newest firmware; the version the firmware update offers.
inline constexpr const char* kLatestFirmwareVersion = "1.4.1";
// What a missing or unusable version becomes.
inline constexpr const char* kFallbackFirmwareVersion = "0.5.0";

// Major, minor and patch from the start of `text` (each as strtol reads
// it); nothing unless all three are there.
std::optional<std::array<long, 3>> parse_firmware_version(const std::string& text);

// 1 when `version` is older than the latest, 0 when equal, -1 when newer.
// A version that cannot be read counts as the fallback version.
int compare_firmware_version(const std::string& version);

// The version the station keeps for a lamp: `version` itself, or the
// fallback when it is empty or unusable. Logs the parts it read and the
// result.
std::string fix_firmware_version(const std::string& version);
