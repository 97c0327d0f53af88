// Home view data, layout choice, metrics, banners, chip and section gate: the pure rules the
// home views are built from, by example.
#include "l10n/app_localizations.h"
#include "ui/kit/app_status_bar.h"
#include "utils/section_gate.h"
#include "widgets/home/brand_images.h"
#include "widgets/home/home_banners.h"
#include "widgets/home/home_v2_config.h"
#include "widgets/home/home_v2_data.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ombrix {
namespace {

// Calls the home screen's rule functions directly with hand-built values and compares what they
// return, without loading a view or running an event loop. Where a rule has many boundaries its
// cases sit in a table, and the loop over it prints the failing case's input or label. en() and
// item() supply the English texts and the channels; the tests share no state, so their order does
// not matter. Expected texts are literal English, so a changed wording in the localizations fails
// here. Only the brand image test writes to disk, in a temporary directory of its own.
AppLocalizations en() { return AppLocalizations::forLanguageCode(QStringLiteral("en")); }

// The id is also the key of the progress and time-left maps passed to hero() and rail(). An empty
// group leaves groupTitle unset, so a channel without a group differs from one whose group is an
// empty text.
Channel item(const QString& id, const QString& name, const QString& type, const QString& group = {}) {
  ChannelFields f;
  f.id = id;
  f.name = name;
  f.type = type;
  f.streamUrl = QStringLiteral("http://127.0.0.1:9/") + id;
  if (!group.isEmpty()) f.groupTitle = group;
  return Channel(f);
}

TEST(HomeViewData, TimeLeftRoundsUpFromTheExactMilliseconds) {
  struct Case {
    std::optional<qint64> ms;
    std::optional<QString> text;
  };
  // Rounding up to whole minutes has to come before the split into hours: 59 min 1 s becomes 60
  // minutes and must read "1h 00m left", not "60 min left". An absent, zero or negative time gives
  // no text at all.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {0, std::nullopt},
      {-5000, std::nullopt},
      {500, QStringLiteral("1 min left")},  // a positive remainder never reads "0 min"
      {1, QStringLiteral("1 min left")},
      {45'000, QStringLiteral("1 min left")},
      {60'000, QStringLiteral("1 min left")},
      {60'001, QStringLiteral("2 min left")},
      {59 * 60'000 + 1'000, QStringLiteral("1h 00m left")},
      {60 * 60'000, QStringLiteral("1h 00m left")},
      {125 * 60'000, QStringLiteral("2h 05m left")},
  };
  for (const Case& c : cases) {
    // -1 stands for an absent time in the failure message.
    EXPECT_EQ(HomeV2Data::timeLeft(en(), c.ms), c.text) << (c.ms ? *c.ms : -1);
  }
}

TEST(HomeViewData, GroupedCountFollowsTheLanguage) {
  EXPECT_EQ(HomeV2Data::groupedCount(1234567, "de"), "1.234.567");
  EXPECT_EQ(HomeV2Data::groupedCount(-1234, "en"), "-1,234");
  // The French separator is a no-break space, so the number cannot wrap in the middle; an ordinary
  // space would fail the comparison.
  EXPECT_EQ(HomeV2Data::groupedCount(1000, "fr"), QStringLiteral("1\u00A0000"));
  EXPECT_EQ(HomeV2Data::groupedCount(1000, "nb"), "1.000");
  EXPECT_EQ(HomeV2Data::groupedCount(0, "en"), "0");
  for (const char* lang : {"en", "de", "fr", "ar", "sv"}) EXPECT_EQ(HomeV2Data::groupedCount(999, lang), "999");
  // The magnitude of the smallest qint64 is one more than the largest qint64, so negating it in
  // that type would overflow. The sign and all 19 digits must still come out.
  EXPECT_EQ(HomeV2Data::groupedCount(std::numeric_limits<qint64>::min(), "en"), "-9,223,372,036,854,775,808");
}

TEST(HomeViewData, HeroIsTheFirstMovieOrSeriesWithItsDetailLine) {
  // The live channel comes first so that index 1 proves it is skipped, and the series before the
  // movie shows that list order decides, not the kind.
  const QList<Channel> items = {item("l1", "UK - BBC One", "live"),
                                item("e1", "Dark (DE) S01E05 - Pilot", "series", "Drama"),
                                item("m1", "Heat (1995)", "movie", "Crime")};
  EXPECT_EQ(HomeV2Data::heroIndex(items), 1);
  // Both maps are keyed by channel id: milliseconds left first, then progress as a fraction. The
  // raw name is taken apart, so "Dark (DE) S01E05 - Pilot" gives the title "Dark" and the detail
  // parts "S1 E5" and "Pilot", followed by the 125 minutes as "2h 05m left".
  const auto hero = HomeV2Data::hero(en(), items, {{"e1", 125 * 60'000}}, {{"e1", 0.4}});
  ASSERT_TRUE(hero);
  EXPECT_EQ(hero->title, "Dark");
  EXPECT_EQ(hero->detail, QStringLiteral("S1 E5 \u00B7 Pilot \u00B7 2h 05m left"));
  EXPECT_EQ(hero->progress, 0.4);
  EXPECT_FALSE(HomeV2Data::hero(en(), {item("l1", "News", "live")}, {}, {}));
  // Zero or absent progress shows no bar.
  EXPECT_FALSE(HomeV2Data::hero(en(), items, {}, {{"e1", 0.0}})->progress);
  EXPECT_FALSE(HomeV2Data::hero(en(), items, {}, {})->progress);
}

TEST(HomeViewData, RailLinesByKind) {
  const QList<Channel> items = {item("l1", "UK - BBC One", "live"), item("m1", "Heat (US)", "movie", "Crime"),
                                item("m2", "Ronin", "movie")};
  // The maps come in the opposite order to hero(): progress first, then milliseconds left.
  const auto rail = HomeV2Data::rail(en(), items, {{"m1", 1.7}}, {{"m1", 30'000}});
  ASSERT_EQ(rail.size(), 3);
  EXPECT_EQ(rail[0].title, "BBC One");
  EXPECT_EQ(rail[0].subtitle, "Live");
  EXPECT_FALSE(rail[0].progress);
  EXPECT_EQ(rail[1].title, "Heat");
  // Time left wins over the group: m1 is in "Crime", yet its 30 s, rounded up to a minute, are
  // what the line shows.
  EXPECT_EQ(rail[1].subtitle, "1 min left");
  EXPECT_EQ(rail[1].progress, 1.0);  // clamped
  EXPECT_EQ(rail[2].subtitle, "Movies");  // nothing else to say: its kind
  EXPECT_TRUE(HomeV2Data::rail(en(), {}, {}, {}).isEmpty());
}

TEST(HomeViewData, StatusPillTonesAndRecords) {
  SubscriptionFacts account;
  account.status = QStringLiteral("Active");
  account.formattedExpDate = QStringLiteral("01/02/2030");
  account.activeConnections = 1;
  account.maxConnections = 3;
  // Varies only the time left and the two flags on a copy of the account. The result is
  // dereferenced unchecked, which relies on the active kind yielding a record.
  const auto toneFor = [&](std::optional<qint64> left, bool expired = false, bool banned = false) {
    SubscriptionFacts a = account;
    a.secondsLeft = left;
    a.isExpired = expired;
    a.isBanned = banned;
    const kit::AppStatusModel model{kit::AppStatusKind::active, a};
    return HomeV2Data::status(en(), model, a)->tone;
  };
  // The limits are 3 hours (10,800 s) and 24 hours (86,400 s), and a value exactly on a limit
  // takes the milder tone. An unknown time left is calm.
  EXPECT_EQ(toneFor(10'799), HomeV2Tone::danger);
  EXPECT_EQ(toneFor(0), HomeV2Tone::danger);
  EXPECT_EQ(toneFor(10'800), HomeV2Tone::warn);
  EXPECT_EQ(toneFor(86'399), HomeV2Tone::warn);
  EXPECT_EQ(toneFor(86'400), HomeV2Tone::calm);
  EXPECT_EQ(toneFor(std::nullopt), HomeV2Tone::calm);
  // Expired or banned overrides the time left: 999,999 s is over eleven days and would be calm by
  // itself.
  EXPECT_EQ(toneFor(999'999, true), HomeV2Tone::danger);
  EXPECT_EQ(toneFor(999'999, false, true), HomeV2Tone::danger);

  const kit::AppStatusModel active{kit::AppStatusKind::active, account};
  const auto info = HomeV2Data::status(en(), active, account);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->expiry, QStringLiteral("Playlist: 01/02/2030"));
  EXPECT_EQ(info->devices, QStringLiteral("1 / 3 devices"));
  EXPECT_EQ(info->color, 0xFF37D27A);
  EXPECT_FALSE(info->hint);
  EXPECT_EQ(*info, *HomeV2Data::status(en(), active, account));  // equal inputs, equal records

  SubscriptionFacts noDate = account;
  noDate.formattedExpDate.reset();
  const auto bare = HomeV2Data::status(en(), {kit::AppStatusKind::active, noDate}, noDate);
  EXPECT_FALSE(bare->expiry);
  EXPECT_EQ(bare->tone, HomeV2Tone::calm);

  // These two kinds give no record even though the account is filled in, so callers must test the
  // result before using it.
  EXPECT_FALSE(HomeV2Data::status(en(), {kit::AppStatusKind::hidden, account}, account));
  EXPECT_FALSE(HomeV2Data::status(en(), {kit::AppStatusKind::unverified, account}, account));
  const auto expired = HomeV2Data::status(en(), {kit::AppStatusKind::providerExpired, account}, account);
  EXPECT_EQ(expired->color, 0xFFFF3B3B);
  // The account still carries a date here; the expired kind is what suppresses the expiry line.
  EXPECT_FALSE(expired->expiry);

  const HomeV2StatusInfo offline = HomeV2Data::offline(en());
  EXPECT_EQ(offline.label, QStringLiteral("Can\u2019t reach the server"));
  EXPECT_EQ(offline.hint, QStringLiteral("Press OK to check"));
  AuthStatus unknown;
  AuthStatus answered;
  answered.status = QStringLiteral("active");
  // Offline takes a status record that is present but still at its defaults, together with a false
  // second argument. An absent record does not count as offline.
  EXPECT_TRUE(HomeV2Data::isOffline(unknown, false));
  EXPECT_FALSE(HomeV2Data::isOffline(unknown, true));
  EXPECT_FALSE(HomeV2Data::isOffline(answered, false));
  EXPECT_FALSE(HomeV2Data::isOffline(std::nullopt, false));
}

TEST(HomeLayout, ChoiceBySizeAndMetrics) {
  struct Case {
    double w, h;
    HomeV2Layout layout;
  };
  // Width and shape both count: 899 wide is phone and 900x500 is tv, while 1000x800 (ratio 1.25)
  // is phone and 1400x1000 (ratio 1.4) is tv. A height of 290 gives no layout, and a NaN width
  // falls back to phone.
  const Case cases[] = {{1000, 640, HomeV2Layout::tv},    {1000, 800, HomeV2Layout::phone},
                        {899, 600, HomeV2Layout::phone},  {900, 500, HomeV2Layout::tv},
                        {1400, 1000, HomeV2Layout::tv},   {1000, 290, HomeV2Layout::none},
                        {1920, 1080, HomeV2Layout::tv},   {390, 844, HomeV2Layout::phone},
                        {std::nan(""), 800, HomeV2Layout::phone}};
  for (const Case& c : cases) EXPECT_EQ(HomeV2::layoutFor({c.w, c.h}), c.layout) << c.w << "x" << c.h;

  // The unit is the smaller of width / 1920 and height / 1080. For 2560x1080 that is min(1.33,
  // 1.0) = 1.0, so extra width does not enlarge anything. Zero or infinite sizes fall back to the
  // 1920x1080 reference.
  EXPECT_DOUBLE_EQ(HomeV2Metrics::of({1920, 1080}).unit, 1.0);
  EXPECT_NEAR(HomeV2Metrics::of({1280, 720}).unit, 0.6667, 1e-4);
  EXPECT_DOUBLE_EQ(HomeV2Metrics::of({2560, 1080}).unit, 1.0);
  EXPECT_DOUBLE_EQ(HomeV2Metrics::of({3840, 2160}).unit, 2.0);
  EXPECT_NEAR(HomeV2Metrics::of({1000, 640}).unit, 0.5208, 1e-4);
  EXPECT_DOUBLE_EQ(HomeV2Metrics::of({0, 0}).unit, 1.0);
  EXPECT_DOUBLE_EQ(HomeV2Metrics::of({std::numeric_limits<double>::infinity(), 1080}).width, 1920);
  // The phone unit is 0.68 at a width of 390 and is limited at both ends: 320 / 390 is 0.82 but
  // the result is 0.9 x 0.68, and 600 / 390 is 1.54 but the result is 1.35 x 0.68.
  EXPECT_NEAR(HomeV2Metrics::phone({320, 700}).unit, 0.612, 1e-9);
  EXPECT_NEAR(HomeV2Metrics::phone({600, 1000}).unit, 0.918, 1e-9);
  EXPECT_NEAR(HomeV2Metrics::phone({390, 844}).unit, 0.68, 1e-9);
  // 12 x 0.6667 is 8, below the minimum of 11 given as the second argument.
  EXPECT_DOUBLE_EQ(HomeV2Metrics::of({1280, 720}).px(12, 11), 11);  // the floor
}

TEST(HomeLayout, ColoursDeriveFromTheAccent) {
  const QColor accent(0xA8, 0x55, 0xF7);
  // Starting from black, the red channel is just the share of 255: 0.30 x 255 = 76.5 and 0.45 x
  // 255 = 114.75, hence the tolerance of 1.
  EXPECT_NEAR(HomeV2Colors::ring(QColor(0, 0, 0)).red(), 77, 1);    // 30 % towards white
  EXPECT_NEAR(HomeV2Colors::peach(QColor(0, 0, 0)).red(), 115, 1);  // 45 %
  EXPECT_GT(HomeV2Colors::ring(accent).green(), accent.green());
  EXPECT_EQ(HomeV2Colors::tint(QColor(0, 0, 0), QColor(255, 255, 255), 0.5).red(), 128);
  // Grey has no hue of its own (QColor reports -1), so the warm shade needs a fallback hue.
  const QColor warm = HomeV2Colors::warm(QColor(128, 128, 128), 0.5, 0.5);  // grey: the red family
  EXPECT_GT(warm.red(), warm.green());
}

TEST(HomeBanners, OrderAndConditions) {
  using B = HomeBanner;
  struct Case {
    const char* what;
    HomeBannerInputs in;
    QList<HomeBanner> out;
  };
  // The lists compare in order, so this also fixes the stacking: connecting, then providerExpired,
  // then error. Loading holds back the error, and the empty hint appears only when nothing else
  // explains the empty screen.
  const Case cases[] = {
      {"nothing loaded, idle", {}, {B::emptyHint}},
      {"content shown", {.contentPresent = true}, {}},
      {"loading, expired", {.loading = true, .providerExpired = true}, {B::connecting, B::providerExpired}},
      {"error", {.error = QStringLiteral("boom")}, {B::error}},
      {"error while loading", {.loading = true, .error = QStringLiteral("boom")}, {B::connecting}},
      {"section busy hides all", {.loading = true, .sectionBusy = true, .providerExpired = true}, {}},
      {"cards unavailable", {.cardsUnavailable = true}, {}},
      {"cards unavailable, loading", {.loading = true, .cardsUnavailable = true}, {}},
      {"expired with content", {.contentPresent = true, .providerExpired = true}, {B::providerExpired}},
      {"expired, error", {.error = QStringLiteral("x"), .providerExpired = true}, {B::providerExpired, B::error}},
  };
  for (const Case& c : cases) EXPECT_EQ(homeBanners(c.in), c.out) << c.what;
}

TEST(HomeChipAndGate, ModeNameAndSectionGate) {
  // The first argument forces the circle at any width; otherwise the pill starts at 840.
  EXPECT_EQ(HomeChip::modeFor(false, 839), HomeChipMode::circle);
  EXPECT_EQ(HomeChip::modeFor(false, 840), HomeChipMode::pill);
  EXPECT_EQ(HomeChip::modeFor(true, 1920), HomeChipMode::circle);

  PlaylistsSnapshot snap;
  PlaylistEntry a;
  a.id = QStringLiteral("a");
  a.name = QStringLiteral("  Family  ");
  PlaylistEntry b;
  b.id = QStringLiteral("b");
  b.name = QString();
  snap.playlists = {a, b};
  snap.defaultPlaylistId = QStringLiteral("a");
  EXPECT_EQ(HomeChip::nameFor(snap, QStringLiteral("a"), "Playlist"), "Family");
  EXPECT_EQ(HomeChip::nameFor(snap, std::nullopt, "Playlist"), "Family");  // the default
  // A playlist without a name gets the fallback word and its position counted from one; b is
  // second in the list.
  EXPECT_EQ(HomeChip::nameFor(snap, QStringLiteral("b"), "Playlist"), "Playlist 2");
  EXPECT_EQ(HomeChip::nameFor(std::nullopt, std::nullopt, "Playlist"), "Playlist");

  EXPECT_EQ(SectionGateRules::gate(true, 5, true, "live"), SectionGate::open);
  EXPECT_EQ(SectionGateRules::gate(true, 0, false, "live"), SectionGate::inert);
  EXPECT_EQ(SectionGateRules::gate(false, 0, true, "movies"), SectionGate::hint);
  // With the same other arguments, radio gives a hint while series opens, so the section name
  // alone can decide.
  EXPECT_EQ(SectionGateRules::gate(false, 0, false, "radio"), SectionGate::hint);
  EXPECT_EQ(SectionGateRules::gate(false, 0, false, "series"), SectionGate::open);
  EXPECT_TRUE(SectionGateRules::homeCardsUnavailable(false, true, false));
  EXPECT_TRUE(SectionGateRules::homeCardsUnavailable(false, false, true));
  // A true first argument outweighs both others, either of which is enough when it is false.
  EXPECT_FALSE(SectionGateRules::homeCardsUnavailable(true, true, true));
}

TEST(HomeBrandImages, OnlyFilesInsideTheBrandingDirectory) {
  QTemporaryDir root;
  const QString dir = root.path() + "/branding";
  QDir().mkpath(dir);
  // ASSERT_TRUE returns from the enclosing function, so the lambda must return void, and a failure
  // leaves the lambda only.
  const auto write = [](const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("png");
  };
  write(dir + "/logo.png");
  write(root.path() + "/outside.png");
  ASSERT_TRUE(QFile::link(root.path() + "/outside.png", dir + "/link.png"));
  EXPECT_TRUE(brandImageUrl(dir + "/logo.png", dir).startsWith("file://"));
  EXPECT_EQ(brandImageUrl(root.path() + "/outside.png", dir), "");
  // As text this path begins with the branding directory, so a plain prefix comparison would
  // accept it; the ".." has to be resolved first.
  EXPECT_EQ(brandImageUrl(dir + "/../outside.png", dir), "");
  EXPECT_EQ(brandImageUrl(dir + "/link.png", dir), "");  // a link out of the directory
  EXPECT_EQ(brandImageUrl(dir + "/missing.png", dir), "");
  EXPECT_EQ(brandImageUrl(std::nullopt, dir), "");
  EXPECT_EQ(brandImageUrl(dir, dir), "");  // the directory itself is no image
  EXPECT_EQ(brandImageUrl(dir + "/logo.png", ""), "");
}

}  // namespace
}  // namespace ombrix
