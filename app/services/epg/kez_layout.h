#pragma once
// Layout of the guide file "epg_v7_<key>.kez": a 96-byte header, the string section, the
// lookup targets, the channel index, four 32-bit programme columns, the title and description
// sections, zero fill to a multiple of 8 and two 64-bit checksums. All integers little-endian.
// Writer and reader compute the section offsets from the same header counts here.
#include <cstddef>
#include <cstdint>

namespace ombrix {

struct KezLayout {
  static constexpr int kHeaderLen = 96;
  static constexpr int kTrailerLen = 16;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kNoDesc = 0xFFFFFFFFu;

  // Header field offsets.
  static constexpr int kOffVersion = 4;
  static constexpr int kOffFetchedAt = 8;
  static constexpr int kOffMinStart = 16;
  static constexpr int kOffMaxStop = 24;
  static constexpr int kOffWireBytes = 32;
  static constexpr int kOffXmlBytes = 40;
  static constexpr int kOffChannelCount = 48;
  static constexpr int kOffProgrammeCount = 52;
  static constexpr int kOffAliasCount = 56;
  static constexpr int kOffNameCount = 60;
  static constexpr int kOffStringsLen = 64;
  static constexpr int kOffTitlesLen = 68;
  static constexpr int kOffDescsLen = 72;
  static constexpr int kOffTotalLen = 80;

  uint32_t channelCount = 0;
  uint32_t programmeCount = 0;
  uint32_t aliasCount = 0;
  uint32_t nameCount = 0;
  uint32_t stringsLen = 0;
  uint32_t titlesLen = 0;
  uint32_t descsLen = 0;

  // Derived offsets (64-bit so that hostile counts cannot overflow).
  int64_t aliasToOff = 0;
  int64_t nameToOff = 0;
  int64_t firstProgOff = 0;
  int64_t startOff = 0;
  int64_t stopOff = 0;
  int64_t titleOffOff = 0;
  int64_t descOffOff = 0;
  int64_t titlesOff = 0;
  int64_t descsOff = 0;
  int64_t bodyLen = 0;
  int64_t totalLen = 0;

  static KezLayout compute(uint32_t channelCount, uint32_t programmeCount, uint32_t aliasCount,
                           uint32_t nameCount, uint32_t stringsLen, uint32_t titlesLen,
                           uint32_t descsLen);

  // Writes the header into a zeroed buffer of totalLen bytes.
  void writeHeader(uint8_t* bytes, int64_t fetchedAtMs, int64_t maxStopMs, int64_t minStartMs,
                   int64_t wireBytes, int64_t xmlBytes) const;
  // Writes the two checksums at bodyLen once everything else is in place.
  void seal(uint8_t* bytes) const;
  static bool verify(const uint8_t* bytes, int64_t bodyLen);
};

namespace kez {
inline uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint64_t rd64(const uint8_t* p) { return uint64_t(rd32(p)) | uint64_t(rd32(p + 4)) << 32; }
inline void wr16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void wr32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void wr64(uint8_t* p, uint64_t v) { wr32(p, uint32_t(v)); wr32(p + 4, uint32_t(v >> 32)); }
}  // namespace kez

}  // namespace ombrix
