// The pure pieces of the playlist screens: the scaled metrics, the provider-account status
// line, the monogram initial, and the staged loading panel (its lines, bar, steps, hints and
// clock, and the full-screen panel's failure focus).
#include <QDateTime>
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "services/playlists/account/playlist_subscription.h"
#include "ui/engine/view_harness.h"
#include "widgets/loading/section_loading_panel.h"
#include "widgets/playlists/playlist_status.h"
#include "widgets/playlists/playlists_style.h"

namespace ombrix::widgets {
namespace {

// Compares the playlist and loading widgets' calculations with tables of expected values, mostly
// by calling plain functions without a view. The last two tests instead drive the loading models
// over time: stage data goes in, the harness moves the clock, and the line, hint and elapsed time
// are read back. The full panel owns a body while loading, drops it on failure, and builds a new
// one when loading starts again, so the clock belongs to the body and not to the panel.
AppLocalizations en() { return AppLocalizations::forLanguageCode(QStringLiteral("en")); }

// Scaled sizes are the 1920×1080 values times the scale, held up by a lower limit. At 1280×720 the
// title is 40 × 2/3 = 26.667, but the subtitle would be 12.667 and stays at 13.5. At 960×540 the
// title would be 20 and stays at 24.
TEST(PlaylistsMetricsTest, ScaleFollowsTheScreenTable) {
  struct Case {
    QSizeF size;
    bool scaled;
    double scale, title, subtitle, badge, padH, body;
  };
  // An unbounded width must not spoil the scale: with a height of 720 the result is 720 / 1080 =
  // 2/3, the same as for 1280×720.
  const double inf = std::numeric_limits<double>::infinity();
  // The scale stops at 1.3, so 3840×2160 does not double the sizes, and an empty size counts as
  // full scale. Width alone does not choose the fixed sizes: 1000×800 uses them, while the
  // narrower 960×540 is scaled.
  const Case cases[] = {
      {{0, 0}, true, 1.0, 40, 19, 68, 26, 19},
      {{inf, 720}, true, 2.0 / 3, 26.667, 13.5, 45.333, 17.333, 14},
      {{800, 600}, false, 1.0, 22, 12.5, 44, 14, 14},
      {{1000, 800}, false, 1.0, 22, 12.5, 44, 14, 14},
      {{1280, 720}, true, 2.0 / 3, 26.667, 13.5, 45.333, 17.333, 14},
      {{960, 540}, true, 0.5, 24, 13.5, 44, 16, 14},
      {{1920, 1080}, true, 1.0, 40, 19, 68, 26, 19},
      {{3840, 2160}, true, 1.3, 52, 24.7, 88.4, 33.8, 24.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size.width() << "x" << c.size.height());
    const PlaylistsMetrics m = PlaylistsMetrics::of(c.size);
    EXPECT_EQ(m.scaled, c.scaled);
    EXPECT_NEAR(m.scale, c.scale, 1e-3);
    EXPECT_NEAR(m.titleSize(), c.title, 1e-2);
    EXPECT_NEAR(m.subtitleSize(), c.subtitle, 1e-2);
    EXPECT_NEAR(m.badge(), c.badge, 1e-2);
    EXPECT_NEAR(m.padH(), c.padH, 1e-2);
    EXPECT_NEAR(m.bodySize(), c.body, 1e-2);
  }
  // The sums are written out in parts: 64 with the fixed sizes and 88 at full scale.
  EXPECT_DOUBLE_EQ(PlaylistsMetrics::of({800, 600}).endSlot(), 44 + 10 + 10);
  EXPECT_DOUBLE_EQ(PlaylistsMetrics::of({1920, 1080}).endSlot(), 54 + 20 + 14);
  // An exact comparison, since the map has to carry the badge size unrounded.
  EXPECT_EQ(PlaylistsMetrics::of({1280, 720}).toVariantMap().value("badge").toDouble(),
            PlaylistsMetrics::of({1280, 720}).badge());
}

// The expiry date is fixed and does not follow secondsLeft, so the two can be told apart in the
// summary. Without secondsLeft the account has no expiry date at all.
PlaylistSubscription account(std::optional<qint64> secondsLeft, QString status = QStringLiteral("Active")) {
  PlaylistSubscription s;
  s.status = std::move(status);
  s.secondsLeft = secondsLeft;
  s.activeConnections = 1;
  s.maxConnections = 2;
  if (secondsLeft) s.expiresAt = QDateTime(QDate(2030, 1, 2), QTime(0, 0), Qt::UTC);
  return s;
}

TEST(PlaylistStatusInfoTest, ToneFollowsTheTimeLeftAndTheAccountState) {
  struct Case {
    const char* name;
    std::optional<qint64> left;
    QRgb colour;
  };
  // Each limit is tested on both sides: red below 10800 seconds, amber from there up to 86399,
  // green from 86400. No expiry counts as green, not as run out.
  const Case cases[] = {
      {"3 h minus a second", 10799, kStatusRed},   {"3 h", 10800, kStatusAmber},
      {"a day minus a second", 86399, kStatusAmber}, {"a day", 86400, kStatusGreen},
      {"no expiry", std::nullopt, kStatusGreen},    {"run out", 0, kStatusRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = PlaylistStatusInfo::from(account(c.left), en());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->colour, c.colour);
  }
  // An ended account: the expired word and only the connections.
  const auto ended = PlaylistStatusInfo::from(account(0), en());
  // The account's own status still says "Active"; having no time left overrides it.
  EXPECT_EQ(ended->status, QString("Expired"));
  EXPECT_EQ(ended->summary, QString("1 / 2 devices"));
  // Banned: red, the banned word, the connections.
  PlaylistSubscription banned = account(86400 * 30);
  // The flag wins over both the "Active" status and the 30 days that remain.
  banned.isBanned = true;
  const auto b = PlaylistStatusInfo::from(banned, en());
  EXPECT_EQ(b->colour, kStatusRed);
  EXPECT_EQ(b->status, QString("Banned"));
  EXPECT_EQ(b->summary, QString("1 / 2 devices"));
  // Disabled with a month left: red, no word, the account message.
  const auto disabled = PlaylistStatusInfo::from(account(86400 * 30, QStringLiteral("Disabled")), en());
  ASSERT_TRUE(disabled);
  EXPECT_EQ(disabled->colour, kStatusRed);
  EXPECT_FALSE(disabled->status);
  EXPECT_EQ(disabled->summary, en().errAccountExpired());
  // An active account with 30 days left: green, the word, the summary's three parts.
  const auto active = PlaylistStatusInfo::from(account(86400 * 30), en());
  EXPECT_EQ(active->status, QString("Active"));
  // The date comes from expiresAt, day first, and the days from secondsLeft: 2592000 / 86400 = 30.
  EXPECT_EQ(active->summary, QString("Expires 02/01/2030 \u00B7 30 days left \u00B7 1 / 2 devices"));
  // Nothing to say: none, so the card shows no line.
  PlaylistSubscription unknown;
  EXPECT_FALSE(PlaylistStatusInfo::from(unknown, en()));
  EXPECT_FALSE(PlaylistStatusInfo::from(std::nullopt, en()));
  // Ended without connection counts: an empty summary, but the word still shows.
  PlaylistSubscription expired = account(0);
  expired.activeConnections.reset();
  expired.maxConnections.reset();
  const auto e = PlaylistStatusInfo::from(expired, en());
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->summary.isEmpty());
}

TEST(PlaylistMonogramTest, InitialIsTheFirstWholeCharacter) {
  // Leading spaces are skipped and the letter is made upper case.
  EXPECT_EQ(monogramInitialOf(QStringLiteral("  sports")), QString("S"));
  // This character takes two UTF-16 units, so taking just the first QChar would leave half of a
  // surrogate pair.
  EXPECT_EQ(monogramInitialOf(QString::fromUtf8("\xF0\x9F\x93\xBA TV")), QString::fromUtf8("\xF0\x9F\x93\xBA"));
  EXPECT_EQ(monogramInitialOf(QString::fromUtf8("\xC3\xA9t\xC3\xA9")), QString::fromUtf8("\xC3\x89"));
  // A blank name gives no initial instead of an empty string.
  EXPECT_FALSE(monogramInitialOf(QStringLiteral("   ")));
}

}  // namespace
}  // namespace ombrix::widgets

namespace ombrix {
namespace {

// Also passed by name to the models below as their source of texts, so it has to stay callable
// without arguments.
AppLocalizations english() { return AppLocalizations::forLanguageCode(QStringLiteral("en")); }
// Sizes labelled MB in the panel are counted in these units of 1048576 bytes.
constexpr qint64 MiB = 1048576;

TEST(LoadingPanelTest, LineBarAndStepsByStageTable) {
  struct Case {
    // In the rows below this holds the stage, the bytes received, the total with -1 for unknown,
    // and an optional fraction done.
    LoadingPanelData data;
    const char* line;
    std::optional<double> bar;
    int step;  // in the section steps
  };
  // The bar needs a known total or a fraction: 5 of 10 MB gives 0.5. When 12 of 10 MB have
  // arrived, the bar and percentage stop at 100% while the text keeps the real amounts. A fraction
  // of 0.456 is rounded to 46% in the line only.
  const Case cases[] = {
      {{"checking", 0, -1, {}}, "Checking and retrieving Live TV\u2026", {}, 0},
      {{"categories", 0, -1, {}}, "Loading your Live TV\u2026 1/2 (categories)", {}, 1},
      {{"downloading", 0, -1, {}}, "Loading your Live TV\u2026 2/2", {}, 2},
      {{"downloading", 5 * MiB, -1, {}}, "Loading your Live TV\u2026 2/2 (5.0 MB)", {}, 2},
      {{"downloading", 5 * MiB, 10 * MiB, {}}, "Loading your Live TV\u2026 2/2 \u2014 50% (5.0 / 10.0 MB)", 0.5, 2},
      {{"downloading", 12 * MiB, 10 * MiB, {}}, "Loading your Live TV\u2026 2/2 \u2014 100% (12.0 / 10.0 MB)", 1.0, 2},
      {{"preparing", 0, -1, 0.456}, "Preparing Live TV\u2026 46%", 0.456, 3},
      {{"preparing", 0, -1, {}}, "Preparing Live TV\u2026", {}, 3},
      {{"saving", 0, -1, 0.5}, "Saving Live TV on this device\u2026", 0.5, 3},
      {{"error", 0, -1, {}}, "Loading Live TV\u2026", {}, -1},
      {{"warming", 0, -1, {}}, "Loading Live TV\u2026", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.stage.toStdString());
    EXPECT_EQ(loading_panel::lineFor(english(), QStringLiteral("Live TV"), c.data), QString::fromUtf8(c.line));
    const std::optional<double> bar = loading_panel::progressFor(c.data);
    // Stops the test when only one side has a value, so the bar and its expected number are both
    // there to be read below.
    ASSERT_EQ(bar.has_value(), c.bar.has_value());
    if (bar) {
      EXPECT_NEAR(*bar, *c.bar, 1e-9);
    }
    EXPECT_EQ(loading_panel::stepIn(loading_panel::sectionSteps(), c.data.stage), c.step);
  }
  // The guide's steps have "saving" of their own.
  EXPECT_EQ(loading_panel::stepIn(loading_panel::guideSteps(), QStringLiteral("saving")), 3);
  // With no steps to search the answer is -1, the same as for a stage that is not in the list.
  EXPECT_EQ(loading_panel::stepIn({}, QStringLiteral("saving")), -1);
  EXPECT_EQ(loading_panel::mb(0), "0.0");
  EXPECT_EQ(loading_panel::mb(MiB * 3 / 2), "1.5");
  EXPECT_EQ(loading_panel::mb(250 * MiB), "250.0");
}

TEST(LoadingPanelTest, HintsAndClockTable) {
  const LoadingPanelData waiting{"downloading", 0, -1, {}};
  // The limit is inclusive: nothing at 4 seconds, the waiting hint at 5.
  EXPECT_FALSE(loading_panel::defaultHint(english(), waiting, 4));
  EXPECT_EQ(loading_panel::defaultHint(english(), waiting, 5), english().loadWaitingProvider());
  // Once any bytes have arrived the provider is answering, so even 50 seconds bring no hint.
  EXPECT_FALSE(loading_panel::defaultHint(english(), {"downloading", 10, -1, {}}, 50));
  for (const char* stage : {"preparing", "saving"}) {
    EXPECT_FALSE(loading_panel::defaultHint(english(), {stage, 0, -1, {}}, 119));
    EXPECT_EQ(loading_panel::defaultHint(english(), {stage, 0, -1, {}}, 120), english().loadSlowDevice());
  }
  // These two stages have no hint of their own, however long they last.
  for (const char* stage : {"checking", "categories"}) EXPECT_FALSE(loading_panel::defaultHint(english(), {stage, 0, -1, {}}, 500));
  EXPECT_EQ(loading_panel::elapsedText(0), "00:00");
  EXPECT_EQ(loading_panel::elapsedText(65), "01:05");
  EXPECT_EQ(loading_panel::elapsedText(120), "02:00");
  // Minutes are not turned into hours: 6000 seconds are 100 minutes.
  EXPECT_EQ(loading_panel::elapsedText(6000), "100:00");
}

TEST(LoadingPanelTest, BodyClockTicksAcrossStagesAndAddsTheHintOnTheFifthTick) {
  ui::ViewHarness h;
  SectionLoadingBodyModel::Config config;
  config.title = QStringLiteral("Live TV");
  SectionLoadingBodyModel body(english, config, {"downloading", 0, -1, {}});
  EXPECT_EQ(body.elapsedText(), "00:00");
  EXPECT_EQ(body.activeStep(), 2);
  EXPECT_FALSE(body.hasProgress());
  h.advance(4000);
  EXPECT_EQ(body.elapsed(), 4);
  EXPECT_TRUE(body.hint().isEmpty());
  h.advance(1000);
  EXPECT_EQ(body.hint(), english().loadWaitingProvider());
  body.setData({"preparing", 0, -1, 0.25});
  // The new stage did not restart the clock: 4 + 1 + 115 = 120 seconds, which is also where the
  // slow-device hint begins.
  h.advance(115000);
  EXPECT_EQ(body.elapsedText(), "02:00");
  EXPECT_EQ(body.hint(), english().loadSlowDevice());
  EXPECT_DOUBLE_EQ(body.progressValue(), 0.25);
  // A line builder and extra lines replace the defaults.
  config.lineBuilder = [](const AppLocalizations&, const LoadingPanelData&) { return QStringLiteral("Switching"); };
  config.extraLines = {QStringLiteral("Keep the app open")};
  body.setConfig(config);
  EXPECT_EQ(body.line(), "Switching");
  EXPECT_EQ(body.extraLines(), QStringList{"Keep the app open"});
  // A new config changes the texts but leaves the running clock alone.
  EXPECT_EQ(body.elapsed(), 120);
}

TEST(LoadingPanelTest, FullPanelMovesTheFocusToRetryWhenTheLoadFails) {
  ui::ViewHarness h;
  // Hands the panel a way to put work off until a frame has ended; the callback's time argument is
  // dropped because the panel's function takes none.
  const auto afterFrame = [&h](std::function<void()> fn) {
    h.frames().addPostFrameCallback([fn = std::move(fn)](qint64) { fn(); });
  };
  SectionLoadingPanelModel panel(english, afterFrame);
  // There is no route here to place the node, so it is hung under the root scope by hand for focus
  // and key presses to reach the panel.
  panel.focusNode().setParent(&h.focus().rootScope());
  int retried = 0;
  panel.update(QStringLiteral("Live TV"), LoadingPanelData::placeholder(), false, [&] { ++retried; });
  panel.takeInitialFocus();
  EXPECT_EQ(panel.focusId(), "back");
  ASSERT_TRUE(panel.body());
  EXPECT_EQ(panel.body()->line(), english().loadChecking(QStringLiteral("Live TV")));
  h.advance(3000);
  EXPECT_EQ(panel.body()->elapsed(), 3);

  // The failed flag removes the body, and with it the clock that had reached 3 seconds.
  panel.update(QStringLiteral("Live TV"), LoadingPanelData::failedPlaceholder(), true, [&] { ++retried; });
  EXPECT_FALSE(panel.body());
  EXPECT_TRUE(panel.canRetry());
  // The move to Retry waits for the end of the frame, so the focus is read only after this.
  h.endFrame();
  EXPECT_EQ(panel.focusId(), "retry");
  h.tap(ui::keys::Enter);
  EXPECT_EQ(retried, 1);

  // Loading again: a new body whose clock starts at zero.
  panel.update(QStringLiteral("Live TV"), {"categories", 0, -1, {}}, false);
  ASSERT_TRUE(panel.body());
  EXPECT_EQ(panel.body()->elapsed(), 0);
  // This last update passed no retry function, so the earlier one is not kept.
  EXPECT_FALSE(panel.canRetry());
  // The failure line can be read while loading too, and it starts with the general text when no
  // cause was given.
  EXPECT_TRUE(panel.failureLine().startsWith(english().providerUnreachable()));
}

}  // namespace
}  // namespace ombrix
