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

}  // namespace ombrix::fuzz
