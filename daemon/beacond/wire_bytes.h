// Byte-wise access to the lamp wire structures. Their uint32 fields sit at
// unaligned offsets and the board is ARMv7, so fields are never read or
// written through packed structs or casts: every access goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace wire {

inline void put_u32le(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t get_u32le(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Copies at most `size` bytes of `text` into the field and NUL-pads the rest;
// a text as long as the field carries no NUL.
inline void put_text(uint8_t* field, size_t size, const std::string& text) {
  size_t n = text.size() < size ? text.size() : size;
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, size - n);
}

// The field up to its first NUL, never beyond the field.
inline std::string get_text(const uint8_t* field, size_t size) {
  const void* nul = std::memchr(field, 0, size);
  size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - field) : size;
  return std::string(reinterpret_cast<const char*>(field), n);
}

}  // namespace wire
