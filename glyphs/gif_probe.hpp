#pragma once
// A walk over the frame headers of a GIF, so that a file declaring huge
// frames is refused before giflib reserves memory for them.

#include <cstdint>
#include <span>

namespace tessel::glyphs {

// Pixels all frames of one GIF may declare together (giflib keeps every frame
// in memory at one byte per pixel while it reads the file).
inline constexpr std::uint64_t kMaxGifFramePixels = 160'000'000;

// False when a frame is larger than an image we decode or the frames
// together exceed kMaxGifFramePixels. Damage after the last complete frame
// header is left to the decoder, which refuses it.
bool gif_frames_allowed(std::span<const std::uint8_t> bytes);

}  // namespace tessel::glyphs
