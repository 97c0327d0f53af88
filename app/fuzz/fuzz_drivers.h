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

// The M3U file reader: the first byte picks a small block size, the rest is the playlist.
// Reading in small blocks gives the same playlist as one large block and as the text parser,
// every kept link has a stream scheme, and recategorising keeps every item.
int m3uPlaylist(const uint8_t* data, size_t size);

// The Xtream streams decoder: the first byte picks live, movies or series, the rest is the
// reply. Whatever it accepts holds items of that kind with a title and a playable link.
int xtreamDecode(const uint8_t* data, size_t size);

// The per-category merge: up to four category replies separated by 0x1E bytes, merged as the
// fallback does. The merged file is one JSON array holding each item key once, its size is
// what the merges reported, and the decoder reads it.
int xtreamMerge(const uint8_t* data, size_t size);

// The prepared-store reader over files cut from the input (see the driver for the layout):
// a store it opens decodes every record, and its category views stay in range and invert.
int preparedStore(const uint8_t* data, size_t size);

}  // namespace ombrix::fuzz
