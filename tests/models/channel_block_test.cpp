// A Channel keeps all its texts in one block; every field comes back exactly as given.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "models/channel.h"

using namespace ombrix;

namespace {

// Shared sample. The UTF-8 builder test spells out the same values by hand, so change both
// together. It holds an empty logo next to an absent programme, because the two must stay
// distinguishable.
ChannelFields fullFields() {
  ChannelFields f;
  f.id = "id-1";
  f.name = QString::fromUtf8("Название 🎬 ليل");
  f.streamUrl = "http://h/live/u/p/1.ts";
  f.logoUrl = QString("");  // present but empty
  f.groupTitle = "News";
  f.tvgId = "epg.1";
  f.tvgChno = "7";
  f.tvgProgram = std::nullopt;
  f.type = "episode";
  f.catchupDays = 3;
  return f;
}

// Optional fields are compared with their presence: an absent text differs from an empty one,
// although QString itself treats null and empty as equal.
void expectSameFields(const ChannelFields& a, const ChannelFields& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.streamUrl, b.streamUrl);
  EXPECT_EQ(a.logoUrl, b.logoUrl);
  EXPECT_EQ(a.groupTitle, b.groupTitle);
  EXPECT_EQ(a.tvgId, b.tvgId);
  EXPECT_EQ(a.tvgChno, b.tvgChno);
  EXPECT_EQ(a.tvgProgram, b.tvgProgram);
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.catchupDays, b.catchupDays);
}

}  // namespace

TEST(ChannelBlock, FieldsComeBackAsGiven) {
  const ChannelFields f = fullFields();
  const Channel c(f);
  expectSameFields(c.fields(), f);
  EXPECT_TRUE(c.logoUrl().has_value());
  EXPECT_TRUE(c.logoUrl()->isEmpty());
  EXPECT_FALSE(c.tvgProgram().has_value());
  EXPECT_EQ(c.nameUtf8(), "Название 🎬 ليل");
  EXPECT_EQ(c.typeUtf8(), "episode");

  ChannelFields custom = f;
  custom.type = "Catch-Up";  // any other type text is kept as written
  custom.tvgId = custom.id;  // stored once, read back twice
  custom.logoUrl = std::nullopt;
  const Channel other(custom);
  expectSameFields(other.fields(), custom);
  EXPECT_EQ(other.typeUtf8(), "Catch-Up");

  // A default channel can be read like any other: its required texts are empty, its optional ones
  // absent, and its type reads as live.
  const Channel null;
  EXPECT_TRUE(null.isNull());
  EXPECT_EQ(null.type(), "live");
  EXPECT_TRUE(null.name().isEmpty());
  EXPECT_FALSE(null.groupTitle().has_value());
}

TEST(ChannelBlock, LongTextsAndBrokenSurrogates) {
  ChannelFields f;
  f.id = "x";
  f.name = QString(70000, u'n');  // past 64 KiB of text: wide slot offsets
  f.streamUrl = "http://h/" + QString(5000, u'u');
  f.groupTitle = QString(3, u'g');
  const Channel c(f);
  expectSameFields(c.fields(), f);

  ChannelFields broken;
  // A lone surrogate has no valid UTF-8 form, so it comes back as the replacement character. This
  // is the one text here that does not survive the round trip.
  broken.name = QString(QChar(0xD800)) + "a";
  EXPECT_EQ(Channel(broken).name(), QString::fromUtf8("\uFFFDa"));
}

TEST(ChannelBlock, Utf8BuilderMatchesTheFieldsBuilder) {
  ChannelUtf8 u;
  u.id = "id-1";
  u.name = "Название 🎬 ليل";
  u.streamUrl = "http://h/live/u/p/1.ts";
  // A view without data still sets the optional, so it must read back as present but empty, like
  // the sample's logo.
  u.logoUrl = std::string_view();
  u.groupTitle = "News";
  u.tvgId = "epg.1";
  u.tvgChno = "7";
  u.type = "episode";
  u.catchupDays = 3;
  const Channel c = Channel::fromUtf8(u);
  expectSameFields(c.fields(), fullFields());
  const ChannelUtf8 back = c.utf8();
  EXPECT_EQ(back.name, u.name);
  EXPECT_EQ(back.tvgId, u.tvgId);
  EXPECT_EQ(back.tvgProgram, std::nullopt);
}

TEST(ChannelBlock, CopiesAreTheSameItemOnEveryThread) {
  const Channel c(fullFields());
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates under them; no lock is needed.
  std::vector<Channel> copies(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        Channel local = c;
        Channel moved = std::move(local);
        // From the second pass on this also drops the copy stored before, so threads take and give
        // up references to the same item concurrently.
        copies[size_t(t)] = moved;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const Channel& copy : copies) EXPECT_EQ(copy, c);
  EXPECT_EQ(copies[0].name(), c.name());
}

TEST(ChannelBlock, ArenaItemsOutliveTheArenaAndAreFreedOnAnyThread) {
  std::vector<Channel> items;
  {
    ChannelArena arena;
    const std::string big(20000, 'b');  // too large for a slab: an allocation of its own
    for (int i = 0; i < 30000; ++i) {  // several slabs
      // This string dies at the end of each pass, so the channel must hold its own copy of the
      // text for the later checks to succeed.
      const std::string id = "id" + std::to_string(i);
      ChannelUtf8 u;
      u.id = id;
      u.name = i == 7 ? std::string_view(big) : std::string_view("Name of an item with some length");
      u.streamUrl = "http://h/live/u/p/1.ts";
      u.groupTitle = "G";
      u.tvgId = id;
      items.push_back(Channel::fromUtf8(u, &arena));
    }
  }
  EXPECT_EQ(items[7].nameUtf8().size(), 20000u);
  // The arena is already destroyed here, so these reads show that the items keep their memory
  // alive themselves.
  EXPECT_EQ(items[29999].id(), "id29999");
  EXPECT_EQ(items[29999].tvgId(), QString("id29999"));
  // Keep one item of the first slab, drop the rest from several threads at once.
  const Channel kept = items[1];
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&items, t] {
      // A stride of four from different starts gives each thread its own elements, while
      // neighbouring items, which can share a slab, are released by different threads. The copy in
      // kept must survive even though thread 1 clears items[1].
      for (size_t i = size_t(t); i < items.size(); i += 4) items[i] = Channel();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(kept.id(), "id1");
  EXPECT_EQ(kept.groupTitle(), QString("G"));
}
