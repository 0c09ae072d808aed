#pragma once
#include <cstddef>
#include <cstdint>

// Planar PCM sample conversions of the stream payloads, one channel at a time.
namespace pcm
{
// Full scale of a 16-bit sample on write; reads divide by 32768.
constexpr double kPcm16WriteScale = 32767.0;
constexpr float kPcm16ReadScale = 32768.0f;
// Full scale of a 24-bit sample, both ways.
constexpr double kPcm24Scale = 8388607.0;

// x * 32767 * gain in double, clamped to +-32767, rounded to nearest (ties to even), little-endian.
void WritePcm16 (const float* in, size_t count, float gain, uint8_t* out);
// Little-endian 16-bit integers divided by 32768.
void ReadPcm16 (const uint8_t* in, size_t count, float* out);
// x * 8388607 * gain in double, clamped to +-8388607, rounded to nearest (ties to even), 3 bytes little-endian.
void WritePcm24 (const float* in, size_t count, float gain, uint8_t* out);
// 3-byte little-endian signed integers divided by 8388607.
void ReadPcm24 (const uint8_t* in, size_t count, float* out);
// 32-bit floats times gain, little-endian.
void WritePcm32 (const float* in, size_t count, float gain, uint8_t* out);
// Little-endian 32-bit floats.
void ReadPcm32 (const uint8_t* in, size_t count, float* out);
} // namespace pcm
