// The guide file: writer/reader round trip, the per-channel cap, schedules and every
// decode error of a damaged file.
#include "scan_support.h"

#include "services/epg/kez_layout.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <set>

namespace ombrix {
namespace {

using namespace ombrix::test;

constexpr qint64 kHour = 3600;

// Channel one gets five back-to-back hours from kNowSec and Two.TV three, eight programmes in all.
// For odd i the empty text makes programme() leave the desc element out, so One 1 and One 3 have
// no description.
std::string sampleGuide() {
  std::string body;
  body += "<channel id=\"one\"><display-name>Channel One</display-name></channel>\n";
  body += "<channel id=\"Two.TV\"><display-name>Two</display-name></channel>\n";
  for (int i = 0; i < 5; ++i)
    body += programme("one", kNowSec + i * kHour, kNowSec + (i + 1) * kHour, "One " + std::to_string(i),
                      i % 2 ? "" : "About " + std::to_string(i));
  for (int i = 0; i < 3; ++i)
    body += programme("Two.TV", kNowSec + i * kHour, kNowSec + (i + 1) * kHour, "Two " + std::to_string(i),
                      "Desc");
  return guide(body);
}

// The filter asks for two.tv while the guide spells it Two.TV, so lower-cased matching is covered
// too. 1234 is an arbitrary wire size that RoundTrip expects to read back.
ScanResult sample() {
  return scanAll(sampleGuide(),
                 options(ScanFilter({"one", "two.tv"}, {"Channel One", "Two"})), 0, 1234);
}

EpgStore decodeOk(const QByteArray& bytes) {
  QString error;
  auto st = EpgStore::tryDecode(bytes, &error);
  EXPECT_TRUE(st.has_value()) << error.toStdString();
  return st.value_or(EpgStore());
}

TEST(EpgStoreTest, RoundTrip) {
  const std::string xml = sampleGuide();
  const ScanResult r = sample();
  EXPECT_EQ(r.channels, 2);
  EXPECT_EQ(r.programmes, 8);
  EXPECT_EQ(r.bytes.size() % 8, 0);
  const EpgStore st = decodeOk(r.bytes);
  EXPECT_TRUE(st.hasTables());
  EXPECT_EQ(st.fetchedAtMs(), kNowMs);
  EXPECT_EQ(st.minStartMs(), kNowMs);
  // The latest stop comes from channel one: its last programme, i = 4, ends at kNowSec + 5 hours,
  // while Two.TV ends after 3.
  EXPECT_EQ(st.maxStopMs(), kNowMs + 5 * kHour * 1000);
  EXPECT_EQ(st.wireBytes(), 1234);
  EXPECT_EQ(st.xmlBytes(), qint64(xml.size()));
  EXPECT_EQ(st.source(), QStringLiteral("abcdef012345"));
  EXPECT_EQ(st.channels(), 2);
  EXPECT_EQ(st.programmes(), 8);

  const int one = st.resolve(QStringLiteral("one"), {});
  ASSERT_EQ(one, 0);
  EXPECT_EQ(st.resolve({}, QStringLiteral("Channel One")), one);
  EXPECT_EQ(st.resolve(QStringLiteral("two.tv"), {}), 1);  // through the alias table
  const auto list = st.scheduleOf(one);
  ASSERT_EQ(list.size(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(list[i].title, QStringLiteral("One %1").arg(i));
    EXPECT_EQ(list[i].startSec, kNowSec + i * kHour);
    EXPECT_EQ(list[i].stopSec, kNowSec + (i + 1) * kHour);
    if (i % 2) {
      EXPECT_FALSE(list[i].description.has_value());
    }
    else EXPECT_EQ(list[i].description, QStringLiteral("About %1").arg(i));
  }
  EXPECT_EQ(list[0].start(), QDateTime::fromSecsSinceEpoch(kNowSec, Qt::UTC));
}

TEST(EpgStoreTest, NotLoadedStore) {
  const EpgStore st;
  EXPECT_FALSE(st.hasTables());
  EXPECT_EQ(st.channels(), 0);
  EXPECT_EQ(st.source(), QString());
  EXPECT_EQ(st.resolve(QStringLiteral("one"), QStringLiteral("One")), -1);
  EXPECT_TRUE(st.scheduleOf(0).isEmpty());
}

TEST(EpgStoreTest, SchedulesAreCachedAndBounded) {
  const EpgStore st = decodeOk(sample().bytes);
  // Indexes run from 0 to channels() - 1. Both -1, which resolve() gives for an unknown channel,
  // and the first index past the end give an empty schedule instead of an error.
  EXPECT_TRUE(st.scheduleOf(-1).isEmpty());
  EXPECT_TRUE(st.scheduleOf(st.channels()).isEmpty());
  const auto a = st.scheduleOf(1);
  const auto b = st.scheduleOf(1);
  ASSERT_EQ(a.size(), 3);
  EXPECT_EQ(a.constData(), b.constData());  // the same list, not a rebuilt one
  const EpgStore copy = st;
  EXPECT_EQ(copy.scheduleOf(1).constData(), a.constData());
}

TEST(EpgStoreTest, CapKeepsEarliestStartsInInputOrderForTies) {
  // 150 programmes, given newest first, with pairs sharing a start.
  std::string body;
  for (int i = 149; i >= 0; --i) {
    // Integer division puts two numbers on each start: 149 and 148 share minute 74, 1 and 0 share
    // minute 0. With a cap of 120 the file keeps minutes 0 to 59, which are P0 to P119; the 30
    // programmes fed first are the ones that drop out.
    const qint64 start = kNowSec + (i / 2) * 60;
    body += programme("c", start, start + 60, "P" + std::to_string(i));
  }
  const ScanResult r = scanAll(guide(body), options(ScanFilter({"c"}, {})));
  EXPECT_EQ(r.programmes, 120);
  const auto list = decodeOk(r.bytes).scheduleOf(0);
  ASSERT_EQ(list.size(), 120);
  // The pair index is k / 2: k = 0 gives P1, k = 1 gives P0, k = 2 gives P3 and k = 119 gives
  // P118. A sort that does not keep input order for equal starts would fail here.
  for (int k = 0; k < 120; ++k) {
    // Input order within a tie is the higher number first.
    const int expect = (k / 2) * 2 + (k % 2 ? 0 : 1);
    EXPECT_EQ(list[k].title, QStringLiteral("P%1").arg(expect)) << k;
  }
}

TEST(EpgStoreTest, DecodesFromFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("epg_v7_abcdef012345.kez"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(sample().bytes);
  f.close();
  QString error;
  auto st = EpgStore::tryDecodeFile(path, &error);
  ASSERT_TRUE(st) << error.toStdString();
  EXPECT_EQ(st->scheduleOf(0).size(), 5);
  EXPECT_FALSE(EpgStore::tryDecodeFile(dir.filePath(QStringLiteral("missing.kez")), &error));
  EXPECT_TRUE(error.startsWith(QStringLiteral("io: ")));

  // The open store survives its file being replaced and then deleted.
  const QString tmp = path + QStringLiteral(".tmp");
  QFile other(tmp);
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  // At 200 bytes the replacement is long enough to pass the first length test, so decoding it
  // later fails on the magic and not as truncated.
  other.write(QByteArray(200, 'x'));
  other.close();
  // QFile::rename does not overwrite an existing target, so the old file has to go first.
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(QFile::rename(tmp, path));
  // Channel 1 was not asked for before the swap, so its schedule cannot come from the cache; it
  // has to be built from the content the store opened.
  EXPECT_EQ(st->scheduleOf(1).size(), 3);
  EXPECT_EQ(st->scheduleOf(1).at(0).title, QStringLiteral("Two 0"));
  EXPECT_FALSE(EpgStore::tryDecodeFile(path, &error));
  EXPECT_EQ(error, QStringLiteral("not an EPG store (bad magic)"));
  ASSERT_TRUE(QFile::remove(path));
  EXPECT_EQ(st->channelId(0), QStringLiteral("one"));

  QFile empty(path);
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.close();
  EXPECT_FALSE(EpgStore::tryDecodeFile(path, &error));
  EXPECT_EQ(error, QStringLiteral("EPG store truncated"));
}

// ---- damaged files ----

std::string errorOf(const QByteArray& bytes) {
  try {
    EpgStore::decode(bytes);
  } catch (const EpgFormatError& e) {
    return e.what();
  }
  return "decoded";
}

// Rebuilds the section offsets from the seven 32-bit counts and lengths at bytes 48 to 75 of the
// header. The buffer must hold at least 76 bytes.
KezLayout layoutOf(const QByteArray& bytes) {
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.constData());
  return KezLayout::compute(kez::rd32(b + 48), kez::rd32(b + 52), kez::rd32(b + 56),
                            kez::rd32(b + 60), kez::rd32(b + 64), kez::rd32(b + 68),
                            kez::rd32(b + 72));
}

// data() detaches a shared QByteArray first, so writing through the pointer changes just this copy
// and not the file it was copied from.
uint8_t* raw(QByteArray& bytes) { return reinterpret_cast<uint8_t*>(bytes.data()); }

// Applies a change and seals the file again so that only the structural test can fail.
QByteArray resealed(QByteArray bytes, const std::function<void(uint8_t*, const KezLayout&)>& edit) {
  const KezLayout l = layoutOf(bytes);
  edit(raw(bytes), l);
  l.seal(raw(bytes));
  return bytes;
}

TEST(EpgStoreTest, DecodeErrors) {
  const QByteArray good = sample().bytes;
  ASSERT_EQ(errorOf(good), "decoded");

  struct Case {
    const char* expect;
    QByteArray bytes;
  };
  auto with = [&](const std::function<void(uint8_t*)>& edit) {
    QByteArray b = good;
    edit(raw(b));
    return b;
  };
  // Rows built with with() keep the old checksum, so the header checks must fire before the
  // checksum is compared; rows built with resealed() have a matching one and reach the structural
  // checks. The sample's channels hold 5 and 3 programmes, so its channel index reads 0, 5, 8. The
  // three index rows break one rule each: the first entry must be 0, the last must equal the 8
  // programmes, and the entries must not go down, as 0, 9, 8 does.
  const Case cases[] = {
      {"EPG store truncated", good.left(111)},
      {"EPG store truncated", good.left(good.size() - 1)},
      {"EPG store truncated", QByteArray()},
      {"not an EPG store (bad magic)", with([](uint8_t* b) { b[3] = '2'; })},
      {"unsupported EPG store version 2", with([](uint8_t* b) { kez::wr32(b + 4, 2); })},
      {"EPG store truncated", with([](uint8_t* b) { kez::wr64(b + 80, kez::rd64(b + 80) + 8); })},
      {"EPG store header out of range", with([](uint8_t* b) { kez::wr32(b + 48, 268'435'457); })},
      {"EPG store header out of range", with([](uint8_t* b) { kez::wr32(b + 60, 0xFFFFFFFF); })},
      {"EPG store header out of range", with([&](uint8_t* b) { kez::wr32(b + 72, uint32_t(good.size() + 1)); })},
      {"EPG store size mismatch", with([](uint8_t* b) { kez::wr32(b + 52, kez::rd32(b + 52) + 1); })},
      {"EPG store size mismatch", with([](uint8_t* b) {
         // Same total length, but a string section that is not a multiple of 4.
         kez::wr32(b + 64, kez::rd32(b + 64) - 1);
         kez::wr32(b + 68, kez::rd32(b + 68) + 1);
       })},
      {"EPG store checksum mismatch", with([](uint8_t* b) { b[8] ^= 1; })},
      {"EPG store checksum mismatch", with([&](uint8_t* b) { b[good.size() - 1] ^= 0x80; })},
      {"EPG strings overrun", resealed(good, [](uint8_t* b, const KezLayout&) { kez::wr16(b + 96, 0xFFFF); })},
      {"EPG channel index corrupt", resealed(good, [](uint8_t* b, const KezLayout& l) { kez::wr32(b + l.firstProgOff, 1); })},
      {"EPG channel index corrupt", resealed(good, [](uint8_t* b, const KezLayout& l) { kez::wr32(b + l.firstProgOff + 4 * l.channelCount, 7); })},
      {"EPG channel index corrupt", resealed(good, [](uint8_t* b, const KezLayout& l) { kez::wr32(b + l.firstProgOff + 4, 9); })},
      {"EPG alias corrupt", resealed(good, [](uint8_t* b, const KezLayout& l) { kez::wr32(b + l.aliasToOff, l.channelCount); })},
      {"EPG name corrupt", resealed(good, [](uint8_t* b, const KezLayout& l) { kez::wr32(b + l.nameToOff, 0xFFFFFFFF); })},
      {"EPG title offset corrupt", resealed(good, [](uint8_t* b, const KezLayout& l) { kez::wr32(b + l.titleOffOff + 4, l.titlesLen - 1); })},
      {"EPG title offset corrupt", resealed(good, [](uint8_t* b, const KezLayout& l) { kez::wr16(b + l.titlesOff, 0xFFFF); })},
      {"EPG description offset corrupt", resealed(good, [](uint8_t* b, const KezLayout& l) { kez::wr32(b + l.descOffOff, l.descsLen); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    EXPECT_EQ(errorOf(c.bytes), c.expect);
    QString message;
    EXPECT_FALSE(EpgStore::tryDecode(c.bytes, &message));
    EXPECT_EQ(message.toStdString(), c.expect);
  }
  const KezLayout l = layoutOf(good);
  // The alias and name rows above overwrite the first entry of each table, which has a meaning
  // only because neither table is empty here.
  EXPECT_EQ(l.aliasCount, 2u);
  EXPECT_EQ(l.nameCount, 2u);
}

TEST(EpgStoreTest, AnyFlippedBodyByteFailsTheChecksum) {
  const QByteArray good = sample().bytes;
  const KezLayout l = layoutOf(good);
  // Magic, version and the count/length fields have their own tests.
  std::set<int> own = {0, 1, 2, 3, 4, 5, 6, 7};
  // Seven 32-bit fields at 48 to 75 and the 64-bit length at 80 to 87 are checked before the
  // checksum, so changing them can give other errors. Bytes 8 to 47 and 76 to 79 are not skipped
  // and have to fail like the rest.
  for (int i = 48; i < 76; ++i) own.insert(i);
  for (int i = 80; i < 88; ++i) own.insert(i);
  for (int i = 0; i < l.bodyLen; ++i) {
    if (own.count(i)) continue;
    QByteArray bad = good;
    // XOR with a nonzero value changes the byte whatever it holds, so no round decodes an intact
    // file.
    bad[i] = char(bad[i] ^ 0x5A);
    ASSERT_EQ(errorOf(bad), "EPG store checksum mismatch") << "byte " << i;
  }
}

}  // namespace
}  // namespace ombrix
