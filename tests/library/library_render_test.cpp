// The library and continue-watching views load without QML errors and are drawn at 1280×720
// and 1920×1080 and at phone sizes, left to right and mirrored (PNGs under OMBRIX_RENDER_OUT),
// with the options dialog over the library.
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickView>
#include <gtest/gtest.h>

#include "library_support.h"
#include "screens/library/continue_watching_screen.h"
#include "screens/library/library_screen.h"
#include "ui/kit/motion_policy.h"
#include "widgets/library/library_options_dialog.h"

namespace ombrix {
namespace {

using libtest::item;

QList<Channel> libraryItems() {
  return {item("UK| BBC News HD", "live", "l1", {}, std::nullopt, QStringLiteral("UK| News")),
          item(QString::fromUtf8("الجزيرة"), "live", "l2"),
          item("Jazz FM", "radio", "r1"),
          item("Sports 1", "live", "l3", "unavail:v:abc"),
          item("EN | The Long Road (2021)", "movie", "m1"),
          item("Night Train (1999)", "movie", "m2", "unavail:s:tok"),
          item("Ocean Deep", "movie", "m3"),
          item("Harbour Lights", "series", "s1"),
          item("Second City", "series", "s2")};
}

LibraryPorts renderPorts(bool rtl) {
  LibraryPorts p;
  const QString code = rtl ? QStringLiteral("ar") : QStringLiteral("en");
  p.l10n = [code] { return AppLocalizations::forLanguageCode(code); };
  p.rtl = [rtl] { return rtl; };
  return p;
}

TEST(LibraryRenderTest, LibraryAndContinueWatching) {
  kit::UiEnvironment::instance().setReduceMotion(true);
  for (const bool rtl : {false, true}) {
    LibraryScreen library(renderPorts(rtl), libraryItems());
    const QStringList errors = libtest::renderViews(rtl ? QStringLiteral("library_ar") : QStringLiteral("library"),
                                                    {{QUrl(QString::fromLatin1(LibraryScreen::kViewUrl)), &library}});
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

    // The touch variant on a phone-sized window.
    const QStringList phoneErrors = libtest::renderViews(
        rtl ? QStringLiteral("library_phone_ar") : QStringLiteral("library_phone"),
        {{QUrl(QString::fromLatin1(LibraryScreen::kViewUrl)), &library}}, {QSize(400, 860), QSize(860, 420)});
    EXPECT_TRUE(phoneErrors.isEmpty()) << phoneErrors.join('\n').toStdString();

    LibraryScreen empty(renderPorts(rtl), {});
    const QStringList emptyErrors = libtest::renderViews(
        rtl ? QStringLiteral("library_empty_ar") : QStringLiteral("library_empty"),
        {{QUrl(QString::fromLatin1(LibraryScreen::kViewUrl)), &empty}}, {QSize(1280, 720)});
    EXPECT_TRUE(emptyErrors.isEmpty()) << emptyErrors.join('\n').toStdString();

    CwPorts cp;
    const QString code = rtl ? QStringLiteral("ar") : QStringLiteral("en");
    cp.l10n = [code] { return AppLocalizations::forLanguageCode(code); };
    cp.continueWatching = [] {
      return QList<Channel>{item("The Long Road (2021)", "movie", "u1", "m1"),
                            item("EN | Ocean Deep and the Very Long Title of the Sequel", "movie", "u2", "m2"),
                            item("Harbour Lights S01E02", "series", "u3", "e1")};
    };
    cp.recentLive = [] { return QList<Channel>{item("BBC News HD", "live", "l1", "l1"), item("Jazz FM", "radio", "r1", "r1")}; };
    cp.position = [](const QString& id) { return id == "m1" ? std::optional<qint64>(40'000) : std::nullopt; };
    cp.duration = [](const QString& id) { return id == "m1" ? std::optional<qint64>(100'000) : std::nullopt; };
    ContinueWatchingScreen cw(cp);
    cw.load();
    const QStringList cwErrors = libtest::renderViews(rtl ? QStringLiteral("continue_ar") : QStringLiteral("continue"),
                                                      {{QUrl(QString::fromLatin1(ContinueWatchingScreen::kViewUrl)), &cw}});
    EXPECT_TRUE(cwErrors.isEmpty()) << cwErrors.join('\n').toStdString();
    // Phone rows: narrower cards, two-line titles, the provider tag after the caption.
    const QStringList cwPhoneErrors = libtest::renderViews(
        rtl ? QStringLiteral("continue_phone_ar") : QStringLiteral("continue_phone"),
        {{QUrl(QString::fromLatin1(ContinueWatchingScreen::kViewUrl)), &cw}}, {QSize(400, 860), QSize(860, 420)});
    EXPECT_TRUE(cwPhoneErrors.isEmpty()) << cwPhoneErrors.join('\n').toStdString();

    LibraryOptionsDialog dialog(libraryItems()[4], {}, AppLocalizations::forLanguageCode(code));
    const QStringList dialogErrors = libtest::renderViews(
        rtl ? QStringLiteral("library_options_ar") : QStringLiteral("library_options"),
        {{QUrl(QString::fromLatin1(LibraryScreen::kViewUrl)), &library},
         {QUrl(QStringLiteral("qrc:/widgets/library/qml/LibraryOptionsDialog.qml")), &dialog}},
        {QSize(1280, 720)});
    EXPECT_TRUE(dialogErrors.isEmpty()) << dialogErrors.join('\n').toStdString();
  }
  kit::UiEnvironment::instance().setReduceMotion(false);
}

QQuickItem* findNamed(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* hit = findNamed(child, name)) return hit;
  return nullptr;
}

TEST(LibraryRenderTest, TilesComeInWithTheStaggeredEntrance) {
  kit::UiEnvironment::instance().setReduceMotion(false);
  LibraryScreen library(renderPorts(false), libraryItems());
  ui::RenderHarness harness{QSize(1280, 720)};
  const QUrl host = screen_render::screenHostUrl();
  ASSERT_TRUE(harness.load(host, {{"views", QVariantList{QUrl(QString::fromLatin1(LibraryScreen::kViewUrl))}},
                                  {"models", QVariantList{QVariant::fromValue<QObject*>(&library)}}}))
      << harness.errors().join('\n').toStdString();
  harness.grab();
  QQuickItem* root = harness.view()->rootObject();
  QQuickItem* group = findNamed(root, QStringLiteral("library-stagger"));
  ASSERT_TRUE(group);
  EXPECT_TRUE(group->property("animate").toBool());
  QList<QQuickItem*> tiles;
  for (const Channel& c : library.items()) {
    QQuickItem* tile = findNamed(root, QStringLiteral("stg:") + c.streamUrl());
    ASSERT_TRUE(tile) << c.streamUrl().toStdString();
    tiles << tile;
  }
  ASSERT_EQ(tiles.size(), 9);
  // Eight slots: the ninth tile is there at once, the first ones are still coming in.
  EXPECT_EQ(tiles[8]->property("t").toDouble(), 1.0);
  // (A slow machine may already be past the entrance when it looks.)
  if (group->property("entrance").toDouble() < 1.0) {
    EXPECT_LT(tiles[7]->property("t").toDouble(), 1.0);
  }
  // The entrance ends: every tile in place, no scrim left.
  QElapsedTimer waited;
  waited.start();
  const auto allIn = [&] {
    for (QQuickItem* t : tiles)
      if (t->property("t").toDouble() < 1.0) return false;
    return true;
  };
  while (!allIn() && waited.elapsed() < 20000) {
    harness.grab();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_TRUE(allIn());
  EXPECT_FALSE(group->property("entrance").toDouble() < 1.0);
  for (QQuickItem* t : tiles) {
    QQuickItem* scrim = findNamed(t, QStringLiteral("stagger-scrim"));
    ASSERT_TRUE(scrim);
    EXPECT_FALSE(scrim->isVisible());
  }
  kit::UiEnvironment::instance().setReduceMotion(false);
}

}  // namespace
}  // namespace ombrix
