// The settings page's refresh row keeps the reason of the last failed load or refresh, which
// the notice shows only for a few seconds, until a load succeeds.
#include <gtest/gtest.h>

#include "playlists_screen/screen_support.h"
#include "screens/settings/settings_screen.h"
#include "services/playlists/playlists_repository.h"
#include "services/storage/content_order_pref.h"
#include "ui/kit/app_snackbar.h"
#include "ui/kit/tovra_settings_tile.h"
#include "ui_kit/kit_test_support.h"

namespace ombrix::screens::testing {
namespace {

// Opens settings pages over a facts object the test edits by hand, so a load failure can be staged
// without loading a playlist. Pages read the facts through a callback and learn of changes through
// factsSignal.
class SettingsRefreshReasonTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto home = std::make_unique<ui::Route>("home");
    QCoro::Task<QVariant> pushed = h.navigator().push(std::move(home));
    kit::SnackMessenger::instance().hide();
    // These stores are process-wide, so TearDown has to clear them again or later tests would keep
    // using this fixture's preferences.
    ContentOrderPref::setStoreForTests(prefs);
    ContentOrderPref::resetForTests();
    platform::Preferences::setInstanceForTests(prefs);
  }
  void TearDown() override {
    while (h.navigator().depth() > 1) h.navigator().pop();
    // Done while the fixture still exists, because the pages' ports point at its facts, signal and
    // repository.
    dropPoppedRoutes();
    ContentOrderPref::resetForTests();
    ContentOrderPref::setStoreForTests(nullptr);
    platform::Preferences::setInstanceForTests(nullptr);
  }
  SettingsPorts ports() {
    SettingsPorts p;
    p.strings = [] { return AppLocalizations::forLanguageCode(QStringLiteral("en")); };
    // Returns the facts as they are at the time of the call, so a page opened later starts from
    // the latest edit.
    p.facts = [this] { return facts; };
    p.watchFacts = [this](QObject* ctx, std::function<void()> fn) {
      // The built-in name signal of a plain QObject serves as the change notice. With ctx as the
      // receiver, Qt drops the connection when ctx is destroyed.
      return QObject::connect(&factsSignal, &QObject::objectNameChanged, ctx, std::move(fn));
    };
    p.playlists = &repo;
    p.tv = false;
    p.dialogs = dialogHostOf(h);
    return p;
  }
  // Qt emits objectNameChanged only when the name differs, so the counter supplies a new one each
  // time: "1", then "2".
  void changeFacts() { factsSignal.setObjectName(QString::number(++pings)); }

  kit::testing::KitScope kit;
  ui::ViewHarness h;
  std::shared_ptr<platform::MemoryPreferences> prefs = std::make_shared<platform::MemoryPreferences>();
  SettingsFacts facts{QStringLiteral("OB:12:34:56:78:9A")};
  QObject factsSignal;
  int pings = 0;
  PlaylistsRepository repo;
};

TEST_F(SettingsRefreshReasonTest, TheRefreshRowShowsWhyTheLastLoadFailedUntilOneSucceeds) {
  const AppLocalizations s = AppLocalizations::forLanguageCode(QStringLiteral("en"));
  SettingsScreen* screen = SettingsScreen::open(ports(), std::nullopt);
  kit::TovraSettingsTileModel* row = screen->rows().find(QStringLiteral("tile-refresh"));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->subtitle(), s.settingsRefreshHint());
  // Remembered before any failure, so the end of the test can check that the tone returns to it.
  const QString normalTone = row->badgeTone();

  // A failure while the page is open, and one from before it was opened.
  facts.loadFailure = QStringLiteral("The playlist returned no channels.");
  // The connection runs directly on this thread, so the row can be checked at once, without
  // pumping events.
  changeFacts();
  EXPECT_EQ(row->subtitle(), *facts.loadFailure);
  EXPECT_EQ(row->badgeTone(), kit::tovraToneName(kit::TovraTone::danger));
  // No change is signalled for this second page, so it must pick up the failure from the facts
  // while opening.
  SettingsScreen* again = SettingsScreen::open(ports(), std::nullopt);
  EXPECT_EQ(again->rows().find(QStringLiteral("tile-refresh"))->subtitle(), *facts.loadFailure);

  // Clearing the reason stands for a successful load. The second page must now follow the signal
  // too, and get both hint and tone back.
  facts.loadFailure.reset();
  changeFacts();
  EXPECT_EQ(again->rows().find(QStringLiteral("tile-refresh"))->subtitle(), s.settingsRefreshHint());
  EXPECT_EQ(again->rows().find(QStringLiteral("tile-refresh"))->badgeTone(), normalTone);
}

}  // namespace
}  // namespace ombrix::screens::testing
