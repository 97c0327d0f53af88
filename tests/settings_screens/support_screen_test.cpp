// The support page and the seller's contact card: who gets a card, the initial focus and the
// walk between the two buttons, the monogram and a cached logo, the chat link and its failure
// snack, a Telegram link that is only opened on Telegram's hosts, and the rendered page.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "playlists_screen/screen_support.h"
#include "screens/settings/support_screen.h"
#include "ui/kit/app_snackbar.h"
#include "ui_kit/kit_test_support.h"

namespace ombrix::screens::testing {
namespace {

namespace keys = ui::keys;

// Both logo entries start out empty. The logo test fills them in on its own copy, while the other
// tests vary only the name, the phone and the Telegram link.
QMap<QString, QString> seller(const QString& name, const QString& phone, const QString& telegram) {
  return {{"store_name", name}, {"phone", phone},        {"message", "Welcome to Aurora TV"}, {"logo", ""},
          {"logo_file", ""},    {"support_email", "help@aurora.example"}, {"telegram", telegram}};
}

// Opens support pages over a launcher that only takes notes: `asked` gets each URL the page wants
// checked, `launched` each one it goes on to open.
class SupportScreenTest : public ::testing::Test {
protected:
  // The home route stays at the bottom of the stack, so TearDown can pop down to depth 1. The
  // snack messenger is shared by the whole process, so a message left by an earlier test is hidden
  // first.
  void SetUp() override {
    auto home = std::make_unique<ui::Route>("home");
    QCoro::Task<QVariant> pushed = h.navigator().push(std::move(home));
    kit::SnackMessenger::instance().hide();
  }
  void TearDown() override {
    // Screens still open go now, not with the next test's events.
    while (h.navigator().depth() > 1) h.navigator().pop();
    dropPoppedRoutes();
  }
  SupportScreen* open(std::optional<QMap<QString, QString>> map, QString mac = QStringLiteral("OB:12:34:56:78:9A"),
                      QString lang = QStringLiteral("en")) {
    SupportDeps d;
    d.strings = [lang] { return AppLocalizations::forLanguageCode(lang); };
    d.dialogs = dialogHostOf(h);
    d.mac = mac;
    d.seller = std::move(map);
    // Reads the member when it is called, not when the page opens, so a test decides the answer by
    // setting `canOpen`. Opening itself succeeds whenever it is reached, which leaves a refusal
    // here as the one way to fail a launch.
    d.launcher.canOpen = [this](const QUrl& u) {
      asked << u.toString();
      return canOpen;
    };
    d.launcher.open = [this](const QUrl& u) {
      launched << u.toString();
      return true;
    };
    return SupportScreen::open(std::move(d));
  }

  // Declared before the harness, so it is built first and destroyed last, once the harness is
  // gone.
  kit::testing::KitScope kit;
  ui::ViewHarness h;
  bool canOpen = true;
  QStringList asked, launched;
};

TEST_F(SupportScreenTest, CardOnlyForNamedSellersAndFocusOrder) {
  SupportScreen* none = open(std::nullopt, QString());
  EXPECT_FALSE(none->card().visible());
  EXPECT_EQ(none->mac(), "");
  EXPECT_EQ(none->texts().value("macLabel").toString() + " " + none->mac(), "MAC: ");
  EXPECT_EQ(none->focusId(), "");

  // A name made of one space counts as no name: the card stays hidden and nothing takes focus,
  // although the phone and the link are both usable.
  SupportScreen* unnamed = open(seller(" ", "+1 555 0100", "https://t.me/aurora"));
  EXPECT_FALSE(unnamed->card().visible());
  EXPECT_EQ(unnamed->focusId(), "");

  SupportScreen* both = open(seller("aurora TV", "+1 (555) 010-0", "https://t.me/aurora"));
  EXPECT_TRUE(both->card().visible());
  EXPECT_EQ(both->card().monogram(), "A");
  EXPECT_EQ(both->focusId(), "whatsapp");
  h.tap(keys::ArrowDown);
  EXPECT_EQ(both->focusId(), "telegram");
  h.tap(keys::ArrowUp);
  EXPECT_EQ(both->focusId(), "whatsapp");
  h.tap(keys::Enter);
  // Only the digits of the phone reach the chat link: "+1 (555) 010-0" becomes 15550100.
  EXPECT_EQ(launched, QStringList{"https://wa.me/15550100"});
  h.tap(keys::ArrowDown);
  h.tap(keys::Enter);
  EXPECT_EQ(launched.last(), "https://t.me/aurora");

  SupportScreen* telegramOnly = open(seller("Aurora", "", "https://t.me/aurora"));
  EXPECT_EQ(telegramOnly->focusId(), "telegram");
  h.tap(keys::Escape);
  EXPECT_EQ(h.navigator().routeNames().last(), "support");
}

TEST_F(SupportScreenTest, ChatFailureSnacksAndForeignLinksNeverOpen) {
  canOpen = false;
  // "t.me" stands in the path here while the host is evil.example, so a check that merely searched
  // the address for "t.me" would let it through.
  SupportScreen* s = open(seller("Aurora", "+1 555 0100", "https://evil.example/t.me/aurora"));
  h.tap(keys::Enter);
  EXPECT_TRUE(launched.isEmpty());
  EXPECT_EQ(kit::SnackMessenger::instance().message(), english().couldNotOpenWhatsApp());
  // Called directly, so the refusal is tested in the card itself and does not depend on which
  // button has focus.
  s->card().openTelegram();
  EXPECT_TRUE(launched.isEmpty());
  // A phone without digits: the button is there but does nothing.
  kit::SnackMessenger::instance().hide();
  SupportScreen* nodigits = open(seller("Aurora", "call us", ""));
  EXPECT_EQ(nodigits->focusId(), "whatsapp");
  h.tap(keys::Enter);
  // The one entry is the chat link of the first page. Neither the foreign Telegram link nor the
  // phone without digits got as far as asking the launcher.
  EXPECT_TRUE(asked.size() == 1);
  EXPECT_FALSE(kit::SnackMessenger::instance().visible());
}

TEST_F(SupportScreenTest, CachedLogoFileWinsAndRenders) {
  kit.reduceMotion(true);
  QTemporaryDir dir;
  const QString file = dir.filePath("logo.png");
  QImage logo(64, 64, QImage::Format_ARGB32);
  logo.fill(QColor("#3B82F6"));
  ASSERT_TRUE(logo.save(file));
  auto map = seller("Aurora TV", "+1 555 0100", "https://t.me/aurora");
  // File and address are both set, so the next check shows which one wins. The address stays in
  // the map for the later cases.
  map["logo_file"] = file;
  map["logo"] = "https://cdn.example/logo.png";
  SupportScreen* s = open(map);
  EXPECT_EQ(s->card().logoSource(), QUrl::fromLocalFile(file).toString());
  // Each problem found while rendering comes back as one string, so an empty list means success
  // and the joined text explains a failure.
  QStringList errors = renderViews(QStringLiteral("support_en"), {{SupportScreen::viewUrl(), s}}, render_check::tvAndPhoneSizes());
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  map["logo_file"] = dir.filePath("gone.png");
  EXPECT_EQ(open(map)->card().logoSource(), "") << "a vanished file: the monogram, never the address";
  // An empty path differs from a path to a missing file: only here is the address used, and then
  // through the caching image provider.
  map["logo_file"] = "";
  EXPECT_TRUE(open(map)->card().logoSource().startsWith("image://cached/logo/"));
  SupportScreen* ar = open(seller("أورورا", "+1 555 0100", "https://t.me/aurora"), QStringLiteral("OB:12"), QStringLiteral("ar"));
  errors = renderViews(QStringLiteral("support_ar"), {{SupportScreen::viewUrl(), ar}}, render_check::tvAndPhoneSizes());
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

}  // namespace
}  // namespace ombrix::screens::testing
