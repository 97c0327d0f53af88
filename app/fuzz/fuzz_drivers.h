#pragma once
// Plain entry points for fuzz targets (and for tests that replay their inputs): each takes
// any bytes, runs one parser of outside input over them and checks what must hold for every
// input, aborting the process on a violation. They return 0, as libFuzzer expects.
#include <cstddef>
#include <cstdint>

namespace ombrix::fuzz {

// JSON through the platform parsers: never more than the depth limit, and whatever is
// accepted dumps and parses back to the same value.
int jsonDepth(const uint8_t* data, size_t size);

// The guide scanner: the first four bytes pick chunk sizes, the rest is the guide. Any
// chunking gives the same file as one chunk, and the search work stays linear in the bytes.
int xmltvChunking(const uint8_t* data, size_t size);

// The log redactor: idempotent, and its output holds no control character.
int redactor(const uint8_t* data, size_t size);

// The guide file reader: whatever it accepts answers every channel's schedule in start order.
int guideFile(const uint8_t* data, size_t size);

// The names index reader (count and data size taken from the bytes' own header): whatever it
// accepts has names inside its area, and a search answers ordinals of that index only.
int namesIndex(const uint8_t* data, size_t size);

// The method-channel codec: a value, a call or a reply envelope that decodes encodes to bytes
// that decode again to the same encoding.
int methodCodec(const uint8_t* data, size_t size);

}  // namespace ombrix::fuzz
