// Helpers shared by the readers of the configuration files.
#pragma once

#include <json-c/json.h>
#include <stddef.h>

namespace wqconfig {

// Allocation that cannot fail: out of memory prints `what` and ends the
// process with status 255.
void* xcalloc(size_t count, size_t size, const char* what = "calloc");
void xfree(char* text);

// Member readers by the value rules (json_get_typed).
void read_bool(json_object* parent, const char* key, unsigned char* out);
void read_int(json_object* parent, const char* key, int* out);
void read_string(json_object* parent, const char* key, char** out);
// The member when it is an object / a non-empty array, else nullptr.
json_object* read_object(json_object* parent, const char* key);
json_object* read_array(json_object* parent, const char* key);

// "warn: name[...] expect type=..., but ..." for a member of the wrong type.
void warn_type(const char* key, json_type expected, json_type found);

// Parses a whole file; nullptr after "config file: %s parse failed!\n".
json_object* parse_file(const char* path);

}  // namespace wqconfig
