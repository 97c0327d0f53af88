#pragma once
// Byte-level UTF-8 helpers of the guide scanner and guide file reader.
#include <cstdint>
#include <string>
#include <string_view>

namespace ombrix::xmltv_detail {

// Code point of the UTF-8 sequence at p (p < end), or -1 for a malformed byte; *len is the
// bytes consumed (1 for a malformed byte).
int utf8At(const uint8_t* p, const uint8_t* end, int* len);
// Writes cp as UTF-8 (up to 4 bytes); returns the byte count.
int utf8Put(char* dst, int cp);
// The blanks that collapse to one space in cleaned text (U+0085 is not one of them).
bool isBlankCp(int cp);
// The bytes as valid UTF-8, malformed sequences replaced by U+FFFD.
std::string toValidUtf8(std::string_view bytes);

}  // namespace ombrix::xmltv_detail
