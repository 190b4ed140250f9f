/*
 * Parses firmware versions of the form major.minor.patch into three longs. It uses them to compare
 * a lamp's version with kLatestFirmwareVersion and to replace unusable version text with
 * kFallbackFirmwareVersion.
 */
#include "firmware_version.h"

#include <cstdlib>

#include "daemon_log.h"

std::optional<std::array<long, 3>> parse_firmware_version(const std::string& text) {
  std::array<long, 3> parts{};
  const char* at = text.c_str();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (*at != '.') return std::nullopt;
      ++at;
    }
    char* end = nullptr;
    // strtol skips leading white space and takes a sign, so " 1.-2.3" parses; text after the third
    // number is ignored, e.g. "1.2.3rc" gives {1, 2, 3}.
    parts[i] = std::strtol(at, &end, 10);
    if (end == at) return std::nullopt;
    at = end;
  }
  return parts;
}

int compare_firmware_version(const std::string& version) {
  std::optional<std::array<long, 3>> own = parse_firmware_version(version);
  if (!own) own = parse_firmware_version(kFallbackFirmwareVersion);
  const std::array<long, 3> latest = *parse_firmware_version(kLatestFirmwareVersion);
  for (size_t i = 0; i < latest.size(); ++i) {
    // Returns 1 when the given version is older than the latest and -1 when it is newer;
    // unparsable text is compared as the fallback.
    if ((*own)[i] < latest[i]) return 1;
    if ((*own)[i] > latest[i]) return -1;
  }
  return 0;
}

std::string fix_firmware_version(const std::string& version) {
  std::string fixed = version;
  if (version.empty()) {
    fixed = kFallbackFirmwareVersion;
  } else if (std::optional<std::array<long, 3>> parts = parse_firmware_version(version)) {
    log_message(LOG_INFO, "major: %d, minor: %d, patch: %d", static_cast<int>((*parts)[0]),
                static_cast<int>((*parts)[1]), static_cast<int>((*parts)[2]));
    for (long part : *parts) {
      // A negative part is out of range too.
      if (part < 0 || part > 9) fixed = kFallbackFirmwareVersion;
    }
  } else {
    fixed = kFallbackFirmwareVersion;
  }
  log_message(LOG_NOTICE, "fixed firmware version: %s", fixed.c_str());
  return fixed;
}
