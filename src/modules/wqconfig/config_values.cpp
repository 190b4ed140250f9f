/*
 * Turns raw JSON members into C values. expand_config_value resolves the "b ", "f " and "s "
 * prefixes of a string into a bounded buffer. json_get_typed reads one member of a parent object
 * as a bool, int, heap string or borrowed object or array, converting other JSON types by fixed
 * rules and warning through warn_type. The read_* helpers and parse_file wrap these calls, and
 * allocation failure ends the process.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config_internal.h"
#include "wq_config.h"

namespace wqconfig {

void* xcalloc(size_t count, size_t size, const char* what) {
  // A count of zero is raised to one, so an empty list still gets its own block; a returned
  // pointer is never NULL.
  void* p = calloc(count == 0 ? 1 : count, size);
  if (p == nullptr) {
    perror(what);
    exit(-1);
  }
  return p;
}

void xfree(char* text) { free(text); }

namespace {

char* xstrdup(const char* text) {
  char* copy = strdup(text);
  if (copy == nullptr) {
    perror("malloc");
    exit(-1);
  }
  return copy;
}

// Copies at most CONFIG_VALUE_MAX bytes (and what fits `size`) with a NUL.
void copy_cut(const char* value, char* out, size_t size) {
  // Both bounds count bytes before the NUL: size 4 gives limit 3 and size 600 gives 511. Size must
  // be at least 1, which expand_config_value checks before calling here.
  size_t limit = size - 1 < CONFIG_VALUE_MAX ? size - 1 : CONFIG_VALUE_MAX;
  size_t n = strnlen(value, limit);
  memcpy(out, value, n);
  out[n] = '\0';
}

// Standard output of `command`, cut to what fits. Closing the pipe early
// ends a command that keeps writing (EPIPE), so pclose cannot hang on it.
bool run_for_output(const char* command, char* out, size_t size) {
  FILE* pipe = popen(command, "r");
  if (pipe == nullptr) {
    perror("popen");
    return false;
  }
  size_t limit = size - 1 < CONFIG_VALUE_MAX ? size - 1 : CONFIG_VALUE_MAX;
  size_t used = 0;
  // fread can return short while the command still runs, so reading repeats until the buffer is
  // full or end of file.
  while (used < limit) {
    size_t n = fread(out + used, 1, limit - used, pipe);
    if (n == 0) break;
    used += n;
  }
  out[used] = '\0';
  // The exit status is ignored, so "b exit 3" still succeeds with empty output; only a popen
  // failure returns false.
  pclose(pipe);
  return true;
}

// JSON ints are 64-bit; fields are 32-bit words (colours use all 32 bits).
int to_int(json_object* value) {
  // For example, 4294967295 becomes 0xFFFFFFFF and then -1.
  return static_cast<int>(static_cast<uint32_t>(json_object_get_int64(value)));
}

int int_from_text(const char* text) {
  // The length test sends a bare "0x" to strtol, which yields 0; "0x1A" reads as 26.
  if (strlen(text) > 2 && strncmp(text, "0x", 2) == 0) {
    unsigned hex = 0;
    sscanf(text, "0x%x", &hex);
    return static_cast<int>(hex);
  }
  // Parsing stops at the first non-digit ("12abc" gives 12, "abc" gives 0), and the result is
  // clamped to the int range.
  long n = strtol(text, nullptr, 10);
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return static_cast<int>(n);
}

}  // namespace

void warn_type(const char* key, json_type expected, json_type found) {
  // The numbers are json-c type values, for example 1 boolean, 3 int, 4 object, 5 array, 6 string.
  fprintf(stderr, "warn: name[%s] expect type=%d, but %d\n", key, static_cast<int>(expected),
          static_cast<int>(found));
}

void read_bool(json_object* parent, const char* key, unsigned char* out) {
  json_get_typed(parent, key, json_type_boolean, out);
}

void read_int(json_object* parent, const char* key, int* out) {
  json_get_typed(parent, key, json_type_int, out);
}

void read_string(json_object* parent, const char* key, char** out) {
  json_get_typed(parent, key, json_type_string, out);
}

json_object* read_object(json_object* parent, const char* key) {
  json_object* value = nullptr;
  // Returns nullptr for a missing key or a wrong type, and also for an empty array.
  return json_get_typed(parent, key, json_type_object, &value) ? value : nullptr;
}

json_object* read_array(json_object* parent, const char* key) {
  json_object* value = nullptr;
  return json_get_typed(parent, key, json_type_array, &value) ? value : nullptr;
}

json_object* parse_file(const char* path) {
  // json-c returns NULL both for a missing file and for broken JSON, and one message covers both
  // cases. The caller owns a non-null root.
  json_object* root = json_object_from_file(path);
  if (root == nullptr) fprintf(stderr, "config file: %s parse failed!\n", path);
  return root;
}

}  // namespace wqconfig

using namespace wqconfig;

extern "C" int expand_config_value(const char* value, char* out, size_t size) {
  if (value == nullptr || out == nullptr || size == 0) return 0;
  // A prefix is one letter followed by a space; "bx", "S text" and " s text" are copied whole.
  if (strlen(value) >= 2 && value[1] == ' ') {
    switch (value[0]) {
      case 'b': return run_for_output(value + 2, out, size) ? 1 : 0;
      // "f " means no value: out is not written and the caller treats the member as absent.
      case 'f': return 0;
      case 's': copy_cut(value + 2, out, size); return 1;
      default: break;
    }
  }
  copy_cut(value, out, size);
  return 1;
}

extern "C" int has_json_suffix(const char* name) {
  if (name == nullptr) return 0;
  size_t n = strlen(name);
  return n >= 6 && strcmp(name + n - 5, ".json") == 0;
}

extern "C" int json_get_typed(json_object* parent, const char* key, json_type type, void* out) {
  if (key == nullptr || out == nullptr) return 0;
  json_object* value = nullptr;
  // A missing key or a null parent returns 0 without writing out.
  if (!json_object_object_get_ex(parent, key, &value)) return 0;
  const json_type found = json_object_get_type(value);
  char text[CONFIG_VALUE_MAX + 1];

  switch (type) {
    case json_type_boolean: {
      bool result = false;
      if (found == json_type_boolean) {
        result = json_object_get_boolean(value);
      } else if (found == json_type_int) {
        result = json_object_get_int64(value) != 0;
        warn_type(key, type, found);
      } else if (found == json_type_string) {
        // Only the start of the text counts: "trueish" and "1abc" give 1, while "yes", "0" and
        // empty command output give 0. An "f " value leaves the result false.
        if (expand_config_value(json_object_get_string(value), text, sizeof text))
          result = strncmp(text, "true", 4) == 0 || text[0] == '1';
      } else {
        warn_type(key, type, found);
      }
      *static_cast<uint8_t*>(out) = result ? 1 : 0;
      // Every found type writes out, so a mismatch stores 0 rather than keeping the old value.
      return 1;
    }
    case json_type_int: {
      int result = 0;
      // An int read from a string is not expanded: "b echo 5" goes to int_from_text as text and
      // gives 0.
      if (found == json_type_int) result = to_int(value);
      else if (found == json_type_string) result = int_from_text(json_object_get_string(value));
      else warn_type(key, type, found);
      *static_cast<int*>(out) = result;
      return 1;
    }
    case json_type_string: {
      char* result = nullptr;
      if (found == json_type_string) {
        // An "f " value, or a found type other than string or int, leaves result NULL without a
        // warning; any other result is heap text the caller frees.
        if (expand_config_value(json_object_get_string(value), text, sizeof text)) result = xstrdup(text);
      } else if (found == json_type_int) {
        snprintf(text, sizeof text, "%d", to_int(value));
        result = xstrdup(text);
      }
      *static_cast<char**>(out) = result;
      return 1;
    }
    case json_type_object:
    case json_type_array:
      if (found != type) {
        warn_type(key, type, found);
        return 0;
      }
      // An empty array returns 0 without writing, so callers treat it like a missing member.
      if (type == json_type_array && json_object_array_length(value) == 0) return 0;
      *static_cast<json_object**>(out) = value;
      return 1;
    default:
      fprintf(stderr, "unknown: name[%s] type=%d\n", key, static_cast<int>(type));
      return 0;
  }
}
