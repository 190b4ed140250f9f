// Test support: small 16-bit PCM wave files.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

// Writes `frames` frames at `rate` Hz, every frame holding `frame` (one
// sample per channel), to the host path `path`.
inline void write_wave(const std::string& path, int rate, const std::vector<int16_t>& frame, int frames) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const uint16_t channels = static_cast<uint16_t>(frame.size());
  const uint32_t data = static_cast<uint32_t>(frames) * channels * 2;
  out.write("RIFF", 4);
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(channels);
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate) * channels * 2);
  u16(static_cast<uint16_t>(channels * 2));
  u16(16);
  out.write("data", 4);
  u32(data);
  std::vector<int16_t> samples;
  samples.reserve(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i) samples.insert(samples.end(), frame.begin(), frame.end());
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
}
