// The library and continue-watching views load without QML errors and are drawn at 1280×720
// and 1920×1080 and at phone sizes, left to right and mirrored (PNGs under OMBRIX_RENDER_OUT),
// with the options dialog over the library (its lines at the start edge).
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickView>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "browser_ii/render_support.h"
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

QQuickItem* findNamed(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* hit = findNamed(child, name)) return hit;
  return nullptr;
}

void collectNamed(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
  if (!root) return;
  if (root->objectName() == name) out << root;
  for (QQuickItem* child : root->childItems()) collectNamed(child, name, out);
}

QList<QQuickItem*> allNamed(QQuickItem* root, const QString& name) {
  QList<QQuickItem*> out;
  collectNamed(root, name, out);
  return out;
}

// Image loads a tile starts: images with a source under it.
int imageLoadsUnder(QQuickItem* item) {
  int n = 0;
  if (item->inherits("QQuickImage") && !item->property("source").toUrl().isEmpty()) ++n;
  for (QQuickItem* child : item->childItems()) n += imageLoadsUnder(child);
  return n;
}

// One view drawn the way the root view shows it, kept for looking into.
struct Drawn {
  Drawn(const QUrl& view, QObject* model, bool rtl, QSize size = {1280, 720}) : harness(size) {
    // The posters' provider, as the program registers it.
    harness.engine()->addImageProvider(QString::fromLatin1(ui::CachedImageProvider::kProviderId),
                                       new ui::CachedImageProvider);
    ok = harness.load(screen_render::screenHostUrl(), {{"views", QVariantList{view}},
                                                       {"models", QVariantList{QVariant::fromValue(model)}},
                                                       {"rtl", rtl}});
    harness.grab();
    root = harness.view()->rootObject();
  }
  double sceneX(QQuickItem* item) const { return item->mapToScene(QPointF(0, 0)).x(); }
  ui::RenderHarness harness;
  QQuickItem* root = nullptr;
  bool ok = false;
};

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
        {QSize(1280, 720), QSize(1920, 1080)});
    EXPECT_TRUE(dialogErrors.isEmpty()) << dialogErrors.join('\n').toStdString();
    {
      // The dialog's lines start at its start edge (the right in Arabic), its caption too.
      Drawn d(QUrl(QStringLiteral("qrc:/widgets/library/qml/LibraryOptionsDialog.qml")), &dialog, rtl);
      ASSERT_TRUE(d.ok) << d.harness.errors().join('\n').toStdString();
      const QStringList off = browser_ii::offStartEdge(findNamed(d.root, QStringLiteral("libraryOptionsCard")), rtl);
      EXPECT_TRUE(off.isEmpty()) << off.join(QStringLiteral("; ")).toStdString();
    }

    // What is drawn: every tile once, its unavailable mark where it has one, and the grid
    // laid out from the start edge (mirrored in Arabic).
    {
      Drawn d(QUrl(QString::fromLatin1(LibraryScreen::kViewUrl)), &library, rtl);
      ASSERT_TRUE(d.ok) << d.harness.errors().join('\n').toStdString();
      EXPECT_EQ(allNamed(d.root, QStringLiteral("library-tile")).size(), 9);
      int marks = 0;
      for (QQuickItem* caption : allNamed(d.root, QStringLiteral("library-unavailable-caption")))
        if (caption->isVisible()) ++marks;
      EXPECT_EQ(marks, 2);  // the other version (a live tile) and the similar title (a poster)
      QQuickItem* first = findNamed(d.root, QStringLiteral("stg:") + library.items().first().streamUrl());
      QQuickItem* second = findNamed(d.root, QStringLiteral("stg:") + library.items().at(1).streamUrl());
      ASSERT_TRUE(first && second);
      EXPECT_EQ(d.sceneX(first) > d.sceneX(second), rtl);
    }
    {
      Drawn d(QUrl(QString::fromLatin1(ContinueWatchingScreen::kViewUrl)), &cw, rtl);
      ASSERT_TRUE(d.ok) << d.harness.errors().join('\n').toStdString();
      for (const Channel& c : cw.movies() + cw.live()) {
        QQuickItem* tile = findNamed(d.root, QStringLiteral("cw-tile-") + cwTileKey(c));
        ASSERT_TRUE(tile) << c.id().toStdString();
        EXPECT_TRUE(tile->isVisible());
      }
      QQuickItem* watched = findNamed(d.root, QStringLiteral("cw-tile-") + cwTileKey(cw.movies().first()));
      ASSERT_TRUE(watched);
      QQuickItem* bar = findNamed(watched, QStringLiteral("cw-progress"));
      ASSERT_TRUE(bar && bar->parentItem());
      EXPECT_NEAR(bar->width() / bar->parentItem()->width(), 0.4, 1e-6);
    }
  }
  kit::UiEnvironment::instance().setReduceMotion(false);
}

// A big library builds only the tiles near the viewport, each tile starts one image load,
// and tiles further down are built once the focus scrolls to them.
TEST(LibraryRenderTest, ABigGridBuildsOnlyTilesNearTheViewportWithOneImageEach) {
  kit::UiEnvironment::instance().setReduceMotion(true);
  QList<Channel> many;
  for (int i = 0; i < 400; ++i)
    many << item(QStringLiteral("Film %1").arg(i, 3, 10, QLatin1Char('0')), "movie", QStringLiteral("m%1").arg(i), {},
                 QStringLiteral("http://127.0.0.1:9/poster/%1.jpg").arg(i));
  LibraryScreen library(renderPorts(false), many);
  Drawn d(QUrl(QString::fromLatin1(LibraryScreen::kViewUrl)), &library, false);
  ASSERT_TRUE(d.ok) << d.harness.errors().join('\n').toStdString();
  const QList<QQuickItem*> built = allNamed(d.root, QStringLiteral("library-tile"));
  EXPECT_GT(built.size(), 0);
  EXPECT_LT(built.size(), 120);
  for (QQuickItem* tile : built) EXPECT_EQ(imageLoadsUnder(tile), 1);
  const QString last = library.items().last().streamUrl();
  QQuickItem* lastSlot = findNamed(d.root, QStringLiteral("stg:") + last);
  ASSERT_TRUE(lastSlot);
  EXPECT_FALSE(findNamed(lastSlot, QStringLiteral("library-tile")));
  // The focus walks down to the last row; the grid follows and builds it.
  for (int i = 0, before = -1; i < 200 && library.focusIndex() != before; ++i) {
    before = library.focusIndex();
    library.handleKey(ui::makeKeyEvent(ui::KeyKind::Down, ui::keys::ArrowDown));
  }
  d.harness.grab();
  EXPECT_GT(library.scrollY(), 0);
  EXPECT_TRUE(findNamed(lastSlot, QStringLiteral("library-tile")));
  kit::UiEnvironment::instance().setReduceMotion(false);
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

// The mouse wheel moves the grid; the view model learns where, so the next D-pad move reveals
// the focused tile from there instead of from the offset it last set itself.
TEST(LibraryRenderTest, AfterTheWheelTheDpadStillRevealsTheFocusedTile) {
  kit::UiEnvironment::instance().setReduceMotion(true);
  QList<Channel> many;
  for (int i = 0; i < 200; ++i) many << item(QStringLiteral("Film %1").arg(i), "movie", QStringLiteral("m%1").arg(i));
  LibraryScreen library(renderPorts(false), many);
  Drawn d(QUrl(QString::fromLatin1(LibraryScreen::kViewUrl)), &library, false);
  ASSERT_TRUE(d.ok) << d.harness.errors().join('\n').toStdString();
  QQuickItem* grid = findNamed(d.root, QStringLiteral("libraryGrid"));
  ASSERT_TRUE(grid);
  ASSERT_EQ(library.focusIndex(), 0);
  const QPointF at = grid->mapToScene(QPointF(grid->width() / 2, grid->height() / 2));
  // Wheel notches until the first rows are well out of sight.
  for (int i = 0; i < 200 && grid->property("contentY").toDouble() <= 400; ++i) {
    QWheelEvent wheel(at, at, QPoint(0, -120), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    wheel.setTimestamp(ulong(1000 + 100 * i));  // notches apart in time, as a hand turns it
    QCoreApplication::sendEvent(d.harness.view(), &wheel);
    d.harness.grab();
  }
  // A wheel may flick: the grid comes to rest frame by frame.
  for (int i = 0; i < 2000 && grid->property("moving").toBool(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    d.harness.grab();
  }
  const double wheeled = grid->property("contentY").toDouble();
  ASSERT_GT(wheeled, 300);  // the first rows are out of sight
  EXPECT_NEAR(library.scrollY(), wheeled, 0.5);
  library.handleKey(ui::makeKeyEvent(ui::KeyKind::Down, ui::keys::ArrowDown));
  d.harness.grab();
  QQuickItem* focused = findNamed(d.root, QStringLiteral("stg:") + library.items().at(library.focusIndex()).streamUrl());
  ASSERT_TRUE(focused);
  const double top = focused->mapToItem(grid, QPointF(0, 0)).y();
  EXPECT_GE(top, -0.5);
  EXPECT_LE(top + focused->height(), grid->height() + 0.5);
  kit::UiEnvironment::instance().setReduceMotion(false);
}

}  // namespace
}  // namespace ombrix
