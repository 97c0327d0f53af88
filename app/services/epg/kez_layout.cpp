/*
 * Computes where each section of a guide file begins, writes the header and adds or checks the two
 * checksums. compute() must come first, since writeHeader() and seal() use its results; seal() has
 * to be the last write, as its sums cover the header and the whole body.
 */
#include "services/epg/kez_layout.h"

#include <bit>
#include <cstring>

namespace ombrix {

namespace {
constexpr uint8_t kMagic[4] = {'K', 'E', 'Z', '1'};

void sums(const uint8_t* bytes, int64_t bodyLen, uint64_t* sum, uint64_t* sumOfSums) {
  uint64_t s = 0;
  uint64_t ss = 0;
  const int64_t words = bodyLen / 8;
  for (int64_t i = 0; i < words; ++i) {
    uint64_t w;
    std::memcpy(&w, bytes + i * 8, 8);
    if constexpr (std::endian::native != std::endian::little) w = __builtin_bswap64(w);
    s += w;
    // The running total makes the word order count: 1, 2 gives the sums 3 and 4, while 2, 1 gives
    // 3 and 5. Both wrap modulo 2^64.
    ss += s;
  }
  *sum = s;
  *sumOfSums = ss;
}
}  // namespace

KezLayout KezLayout::compute(uint32_t channelCount, uint32_t programmeCount, uint32_t aliasCount,
                             uint32_t nameCount, uint32_t stringsLen, uint32_t titlesLen,
                             uint32_t descsLen) {
  KezLayout l;
  l.channelCount = channelCount;
  l.programmeCount = programmeCount;
  l.aliasCount = aliasCount;
  l.nameCount = nameCount;
  l.stringsLen = stringsLen;
  l.titlesLen = titlesLen;
  l.descsLen = descsLen;
  const int64_t p4 = 4 * int64_t(programmeCount);
  l.aliasToOff = kHeaderLen + int64_t(stringsLen);
  l.nameToOff = l.aliasToOff + 4 * int64_t(aliasCount);
  l.firstProgOff = l.nameToOff + 4 * int64_t(nameCount);
  // This table has one entry more than there are channels: the last one holds the end of the last
  // channel's range.
  l.startOff = l.firstProgOff + 4 * (int64_t(channelCount) + 1);
  l.stopOff = l.startOff + p4;
  l.titleOffOff = l.stopOff + p4;
  l.descOffOff = l.titleOffOff + p4;
  l.titlesOff = l.descOffOff + p4;
  l.descsOff = l.titlesOff + int64_t(titlesLen);
  const int64_t end = l.descsOff + int64_t(descsLen);
  // Rounds up to a multiple of 8, since sums() reads whole 8-byte words: 1001 becomes 1008 and
  // 1000 stays.
  l.bodyLen = (end + 7) & ~int64_t(7);
  l.totalLen = l.bodyLen + kTrailerLen;
  return l;
}

void KezLayout::writeHeader(uint8_t* b, int64_t fetchedAtMs, int64_t maxStopMs,
                            int64_t minStartMs, int64_t wireBytes, int64_t xmlBytes) const {
  // In the parameter list maxStopMs comes before minStartMs, the reverse of the header order; both
  // are int64_t, so swapped arguments compile silently.
  std::memcpy(b, kMagic, 4);
  kez::wr32(b + kOffVersion, kVersion);
  kez::wr64(b + kOffFetchedAt, uint64_t(fetchedAtMs));
  kez::wr64(b + kOffMinStart, uint64_t(minStartMs));
  kez::wr64(b + kOffMaxStop, uint64_t(maxStopMs));
  kez::wr64(b + kOffWireBytes, uint64_t(wireBytes));
  kez::wr64(b + kOffXmlBytes, uint64_t(xmlBytes));
  kez::wr32(b + kOffChannelCount, channelCount);
  kez::wr32(b + kOffProgrammeCount, programmeCount);
  kez::wr32(b + kOffAliasCount, aliasCount);
  kez::wr32(b + kOffNameCount, nameCount);
  kez::wr32(b + kOffStringsLen, stringsLen);
  kez::wr32(b + kOffTitlesLen, titlesLen);
  kez::wr32(b + kOffDescsLen, descsLen);
  kez::wr32(b + 76, 0);
  kez::wr64(b + kOffTotalLen, uint64_t(totalLen));
  kez::wr64(b + 88, 0);
}

void KezLayout::seal(uint8_t* bytes) const {
  uint64_t s, ss;
  sums(bytes, bodyLen, &s, &ss);
  kez::wr64(bytes + bodyLen, s);
  kez::wr64(bytes + bodyLen + 8, ss);
}

bool KezLayout::verify(const uint8_t* bytes, int64_t bodyLen) {
  uint64_t s, ss;
  // Reads bodyLen + 16 bytes, so the caller must have checked the size first.
  sums(bytes, bodyLen, &s, &ss);
  return kez::rd64(bytes + bodyLen) == s && kez::rd64(bytes + bodyLen + 8) == ss;
}

bool kezHasMagic(const uint8_t* bytes) { return std::memcmp(bytes, kMagic, 4) == 0; }

}  // namespace ombrix
