// The pure texts and rules of the settings, support and pairing screens.
#include <gtest/gtest.h>

#include "screens/settings/settings_rules.h"
#include "services/playlists/account/playlist_subscription.h"

namespace ombrix::screens {
namespace {

// Expected texts mostly come from the same English strings the rules read, so rewording a string
// does not break these tests. Where a literal is compared instead, the way the parts are put
// together is what is being checked.
AppLocalizations en() { return AppLocalizations::forLanguageCode(QStringLiteral("en")); }

// The rules take the current time as an argument, so a fixed value in epoch milliseconds makes the
// ages below exact, whenever the test runs.
constexpr qint64 kNow = 1'700'000'000'000;
constexpr qint64 kMin = 60'000;

// The table sits on the edges between units. Ages round down: 90 minutes read as 1 hour and 30
// hours as 1 day. A sync stamped in the future, here five minutes ahead, reads as just now and not
// as a negative age.
TEST(SettingsRulesTest, CloudSyncAgoTable) {
  const AppLocalizations s = en();
  const struct {
    qint64 ago;
    QString want;
  } cases[] = {
      {-5 * kMin, s.csJustNow()},        {30'000, s.csJustNow()},        {59'999, s.csJustNow()},
      {kMin, s.csMinutesAgo(1)},         {5 * kMin, s.csMinutesAgo(5)},  {59 * kMin, s.csMinutesAgo(59)},
      {90 * kMin, s.csHoursAgo(1)},      {23 * 60 * kMin, s.csHoursAgo(23)}, {24 * 60 * kMin, s.csDaysAgo(1)},
      {30 * 60 * kMin, s.csDaysAgo(1)},  {72 * 60 * kMin, s.csDaysAgo(3)},
  };
  for (const auto& c : cases) EXPECT_EQ(cloudSyncAgo(s, kNow - c.ago, kNow), c.want) << c.ago;
}

TEST(SettingsRulesTest, StatusTextsByPhase) {
  const AppLocalizations s = en();
  CloudSyncStatus st;
  st.phase = CloudSyncPhase::idle;
  st.lastSyncMs = kNow - 5 * kMin;
  EXPECT_EQ(cloudSyncStatusText(s, st, kNow), s.cloudSyncStatusSynced(s.csMinutesAgo(5)));
  // Idle covers two cases: with a stored time the text tells the age, without one it says that no
  // sync has happened yet.
  st.lastSyncMs.reset();
  EXPECT_EQ(cloudSyncStatusText(s, st, kNow), s.cloudSyncNeverSynced());
  const std::pair<CloudSyncPhase, QString> rest[] = {{CloudSyncPhase::syncing, s.cloudSyncStatusSyncing()},
                                                     {CloudSyncPhase::offline, s.cloudSyncStatusOffline()},
                                                     {CloudSyncPhase::paused, s.cloudSyncStatusPaused()},
                                                     {CloudSyncPhase::unpaired, s.cloudSyncNotPaired()},
                                                     {CloudSyncPhase::notPaired, s.cloudSyncNotPaired()}};
  // The last sync time is still empty here, so these phases must give their texts without it.
  for (const auto& [phase, want] : rest) {
    st.phase = phase;
    EXPECT_EQ(cloudSyncStatusText(s, st, kNow), want);
  }
  // The settings tile only tells linked from not linked. Offline counts as linked, because the
  // pairing outlives a lost connection.
  EXPECT_EQ(cloudSyncTileValue(s, CloudSyncPhase::unpaired), s.settingsValueNotLinked());
  EXPECT_EQ(cloudSyncTileValue(s, CloudSyncPhase::notPaired), s.settingsValueNotLinked());
  EXPECT_EQ(cloudSyncTileValue(s, CloudSyncPhase::offline), s.settingsValueLinked());
}

// The last argument says whether the error came from entering a pairing code, and it is false when
// left out. Code errors such as expired or already used have their own text only then and fall
// back to the generic one elsewhere. Network, rate limit and server errors read the same in both.
TEST(SettingsRulesTest, ErrorTextsForPairingAndPlain) {
  const AppLocalizations s = en();
  using K = CloudSyncErrorKind;
  const struct {
    K kind;
    QString pairing;
    QString plain;
  } cases[] = {
      {K::network, s.csErrOffline(), s.csErrOffline()},          {K::timeout, s.csErrOffline(), s.csErrOffline()},
      {K::unauthorized, s.cloudSyncNotPaired(), s.cloudSyncNotPaired()},
      {K::badRequest, s.csErrCodeInvalid(), s.csErrGeneric()},  {K::notFound, s.csErrCodeNotFound(), s.csErrGeneric()},
      {K::expired, s.csErrCodeExpired(), s.csErrGeneric()},     {K::alreadyUsed, s.csErrCodeUsed(), s.csErrGeneric()},
      {K::groupFull, s.csErrGroupFull(), s.csErrGeneric()},     {K::rateLimited, s.csErrRateLimited(), s.csErrRateLimited()},
      {K::server, s.csErrServer(), s.csErrServer()},            {K::parse, s.csErrServer(), s.csErrServer()},
      {K::tooLarge, s.csErrServer(), s.csErrServer()},          {K::cancelled, s.csErrGeneric(), s.csErrGeneric()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cloudSyncErrorText(s, c.kind, true), c.pairing) << int(c.kind);
    EXPECT_EQ(cloudSyncErrorText(s, c.kind), c.plain) << int(c.kind);
  }
}

TEST(SettingsRulesTest, PairCodeNormaliseFormatterAndClock) {
  // The dash, the space and the 1 all go, which leaves five characters: a code may come out
  // shorter than six.
  EXPECT_EQ(PairCode::normalize(QStringLiteral("ab-12 cd")), "AB2CD");
  EXPECT_EQ(PairCode::normalize(QStringLiteral("ab-23 cd")), "AB23CD");
  EXPECT_EQ(PairCode::normalize(QStringLiteral("0O1I0o1i")), "");
  EXPECT_EQ(PairCode::normalize(QStringLiteral("abcdefgh")), "ABCDEF");
  // Accented letters are dropped, not folded to A or E. The limit of six applies to what is left,
  // so both nines and both Zs still fit.
  EXPECT_EQ(PairCode::normalize(QStringLiteral("ÄBCé99zz")), "BC99ZZ");

  using V = PairCodeFormatter::Value;
  // A text that is already a normal code comes back with its two positions untouched, so editing
  // in the middle does not move the cursor. Once the text has to change, both positions go to its
  // new end: "ab-2" with 1 and 1 becomes "AB2" with 3 and 3.
  const V unchanged{QStringLiteral("AB2"), 1, 2};
  EXPECT_EQ(PairCodeFormatter::formatEditUpdate({}, unchanged), unchanged);
  EXPECT_EQ(PairCodeFormatter::formatEditUpdate({}, V{QStringLiteral("ab-2"), 1, 1}), (V{QStringLiteral("AB2"), 3, 3}));
  EXPECT_EQ(PairCodeFormatter::formatEditUpdate({}, V{QStringLiteral("ABCDEFG"), 7, 7}), (V{QStringLiteral("ABCDEF"), 6, 6}));

  // Minutes are not padded and seconds have two digits: 65 is 1 × 60 + 5, so "1:05". A countdown
  // that has run past its end stays at "0:00".
  const std::pair<int, const char*> clocks[] = {{-3, "0:00"}, {9, "0:09"}, {65, "1:05"}, {300, "5:00"}, {600, "10:00"}, {720, "12:00"}};
  for (const auto& [sec, want] : clocks) EXPECT_EQ(quickPairClock(sec), QLatin1String(want)) << sec;
}

TEST(SettingsRulesTest, SubscriptionRowTones) {
  const AppLocalizations s = en();
  EXPECT_EQ(subscriptionRow(s, std::nullopt), SubscriptionRow{});
  // Builds an account from the seconds left. The row is given no current time, so its tone has to
  // come from secondsLeft and not from comparing expiresAt with a clock.
  const auto account = [](std::optional<qint64> left, QString status = QStringLiteral("Active")) {
    PlaylistSubscription a;
    a.status = status;
    a.secondsLeft = left;
    a.activeConnections = 1;
    a.maxConnections = 2;
    // Seconds become milliseconds before they are added to kNow. Without a value the expiry date
    // stays unset, which stands for an account with no end.
    if (left) a.expiresAt = QDateTime::fromMSecsSinceEpoch(kNow + *left * 1000);
    return a;
  };
  const struct {
    std::optional<qint64> left;
    kit::TovraTone tone;
  } cases[] = {{2 * 3600, kit::TovraTone::danger},
               {20 * 3600, kit::TovraTone::warn},
               {3 * 86400, kit::TovraTone::success},
               {std::nullopt, kit::TovraTone::success}};
  // Two hours left is danger, twenty hours a warning, three days fine, and no known end is fine
  // too. The -1 only labels a failure for the last case.
  for (const auto& c : cases) {
    const SubscriptionRow row = subscriptionRow(s, account(c.left));
    EXPECT_EQ(row.tone, c.tone) << c.left.value_or(-1);
    EXPECT_FALSE(row.value.isEmpty());
  }
  // Red rows keep their summary, unlike the playlist card.
  EXPECT_FALSE(subscriptionRow(s, account(2 * 3600)).value.isEmpty());
  // The status outranks the time left: five days remain, yet a disabled account is shown as
  // expired, in the danger tone and without the pill.
  PlaylistSubscription disabled = account(86400 * 5, QStringLiteral("Disabled"));
  const SubscriptionRow off = subscriptionRow(s, disabled);
  EXPECT_EQ(off.tone, kit::TovraTone::danger);
  EXPECT_EQ(off.value, s.errAccountExpired());
  EXPECT_FALSE(off.pill);
}

TEST(SettingsRulesTest, PlaylistsTileValues) {
  const AppLocalizations s = en();
  // With no playlists counted and no snapshot, the last argument alone decides between linked and
  // not linked.
  EXPECT_EQ(playlistsTileValue(s, 0, std::nullopt, std::nullopt, true), s.settingsValueLinked());
  EXPECT_EQ(playlistsTileValue(s, 0, std::nullopt, std::nullopt, false), s.settingsValueNotLinked());
  PlaylistsSnapshot snap;
  snap.max = 10;
  for (const char* id : {"a", "b", "c"}) {
    PlaylistEntry e;
    e.id = QLatin1String(id);
    // Only "b" gets a name. The others leave it empty, so their label must come from the address.
    e.name = id == QLatin1String("b") ? QStringLiteral("Sport") : QString();
    e.type = PlaylistType::xtream;
    e.url = QStringLiteral("http://line.example.com:8080");
    e.xtreamUrl = e.url;
    snap.playlists << e;
  }
  EXPECT_EQ(playlistsTileValue(s, 3, snap, snap.playlists[1], false), "In use: Sport · 3 of 10");
  // "c" has no name, so the host of its address is shown, without the scheme or the port.
  EXPECT_EQ(playlistsTileValue(s, 3, snap, snap.playlists[2], false), "In use: line.example.com · 3 of 10");
  EXPECT_EQ(playlistsTileValue(s, 3, snap, std::nullopt, false), "3 of 10");
  // Until a snapshot gives the real maximum, the tile counts against 10.
  EXPECT_EQ(playlistsTileValue(s, 3, std::nullopt, std::nullopt, false), s.settingsPlaylistsCount(3, 10));
}

TEST(SettingsRulesTest, OrderLabels) {
  const AppLocalizations s = en();
  // The flags are Arabic series first, then Arabic hidden; each one that is set adds its own part
  // after the order's name.
  EXPECT_EQ(orderLabel(s, ChannelSortMode::az, true, true), "A → Z · Arabic series first · Arabic hidden");
  EXPECT_EQ(orderLabel(s, ChannelSortMode::za, false, false), s.orderZa());
  EXPECT_EQ(orderLabel(s, ChannelSortMode::providerDefault, true, false), s.orderDefaultWithArabic());
  // Favourites first has no label of its own here and reads as the default order.
  EXPECT_EQ(orderLabel(s, ChannelSortMode::favoritesFirst, false, true), s.orderDefault() + " · " + s.hideArabicOn());
}

TEST(SettingsRulesTest, DevicesNamesPlatformsAndOwnMark) {
  const AppLocalizations s = en();
  // A name made only of spaces counts as none. The default is then built from the last four
  // characters of the identifier with its colons removed: 56:78:9A ends in 789A.
  SyncDevice tv{QStringLiteral("d1"), QStringLiteral("OB:12:34:56:78:9A"), QStringLiteral("   "), QStringLiteral("atv"), {}};
  EXPECT_EQ(syncDeviceName(s, tv), s.cloudSyncDeviceDefaultTv(QStringLiteral("789A")));
  // An identifier shorter than four characters is used whole and put in capitals. The platform
  // picks the phone wording instead of the TV one.
  SyncDevice phone{QStringLiteral("d2"), QStringLiteral("ab"), {}, QStringLiteral("ios"), kNow - 90 * kMin};
  EXPECT_EQ(syncDeviceName(s, phone), s.cloudSyncDeviceDefaultPhone(QStringLiteral("AB")));
  EXPECT_EQ(syncDeviceSubtitle(s, phone, kNow), "iOS · " + s.cloudSyncLastSeen(s.csHoursAgo(1)));
  // An unknown platform gives no label and a last-seen time of 0 counts as never seen, so the
  // subtitle is empty. A name that was given is trimmed.
  SyncDevice bare{QStringLiteral("d3"), {}, QStringLiteral(" Den "), QStringLiteral("tizen"), 0};
  EXPECT_EQ(syncDeviceName(s, bare), "Den");
  EXPECT_EQ(syncDeviceSubtitle(s, bare, kNow), "");
  EXPECT_EQ(syncPlatformLabel(QStringLiteral("windows")), "Windows");
  EXPECT_EQ(syncPlatformLabel(QStringLiteral("firetv")), "Fire TV");
  EXPECT_EQ(syncPlatformLabel(QStringLiteral("linux")), "Linux");
  // An empty or unknown platform still gets an icon, the general one for devices.
  const std::pair<const char*, const char*> icons[] = {{"atv", "tv"},           {"firetv", "tv"},
                                                       {"android", "smartphone"}, {"ios", "smartphone"},
                                                       {"windows", "computer"},  {"macos", "computer"},
                                                       {"linux", "computer"},    {"", "devices"},
                                                       {"tizen", "devices"}};
  for (const auto& [platform, icon] : icons) EXPECT_EQ(syncDeviceIcon(QString::fromLatin1(platform)), icon) << platform;
  // The comparison ignores the colons, so both spellings of the identifier match. An empty or
  // absent own identifier matches no device, so nothing is marked as one's own before it is known.
  EXPECT_TRUE(isOwnSyncDevice(QStringLiteral("OB123456789A"), tv));
  EXPECT_FALSE(isOwnSyncDevice(QString(), tv));
  EXPECT_FALSE(isOwnSyncDevice(std::nullopt, tv));
}

TEST(SettingsRulesTest, SellerLinksOpenOnlyOnTheirHosts) {
  // Only the digits survive: 1, 555, 010 and 0 join to 15550100. A text without digits gives no
  // link at all.
  EXPECT_EQ(whatsAppLaunchUrl(QStringLiteral("+1 (555) 010-0")).value(), QUrl(QStringLiteral("https://wa.me/15550100")));
  EXPECT_FALSE(whatsAppLaunchUrl(QStringLiteral("call me")));
  EXPECT_TRUE(telegramLaunchUrl(QStringLiteral("https://t.me/aurora_example")));
  EXPECT_TRUE(telegramLaunchUrl(QStringLiteral(" https://telegram.me/x ")));
  // Refused are plain http, a host that only begins with t.me, t.me appearing only in the path,
  // other schemes, a user name or port in the address, and an empty text.
  for (const char* bad : {"http://t.me/x", "https://t.me.evil.example/x", "https://evil.example/t.me", "tg://resolve?domain=x",
                          "javascript:alert(1)", "file:///etc/passwd", "https://user:pw@t.me/x", "https://t.me:8443/x", ""}) {
    EXPECT_FALSE(telegramLaunchUrl(QLatin1String(bad))) << bad;
  }
  // The first letter is put in capitals; a blank name gives a question mark, so the badge is not
  // drawn empty.
  EXPECT_EQ(sellerMonogram(QStringLiteral("aurora")), "A");
  EXPECT_EQ(sellerMonogram(QStringLiteral("  ")), "?");
}

}  // namespace
}  // namespace ombrix::screens
