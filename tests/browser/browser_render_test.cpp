// The browser's views rendered at 1280×720 and 1920×1080, left to right and mirrored: the
// live layout with the demo provider's channels (Arabic names among them, each starting at the
// layout's start edge), the poster grid, the locked and empty panels, the placeholders and the
// section picker.
#include "browser_test_support.h"
#include "demo_catalog.h"
#include "platform/async_event.h"
#include "screens/browser/browser_search_hooks.h"
#include "ui/kit/motion_policy.h"

namespace ombrix {
namespace {

using browser_test::pumpUntil;
using browser_test::ScreenRig;

PlaylistDataPtr demoData() {
  demo::Catalog catalog({"http://127.0.0.1:9", "demo", "demo", ""});
  auto data = std::make_shared<PlaylistData>();
  for (const demo::Item& it : catalog.live) {
    QString group = QStringLiteral("Uncategorized");
    for (const demo::Category& c : catalog.liveCategories)
      if (c.id == it.categoryId) group = QString::fromStdString(c.name);
    ChannelFields f;
    f.id = QString::number(it.id);
    f.name = QString::fromStdString(it.name);
    f.streamUrl = QStringLiteral("http://127.0.0.1:9/live/demo/demo/%1.ts").arg(it.id);
    f.groupTitle = group;
    f.type = it.radio ? QStringLiteral("radio") : QStringLiteral("live");
    f.tvgProgram = it.id % 3 == 0 ? std::optional<QString>(QStringLiteral("Evening news")) : std::nullopt;
    (it.radio ? data->radios : data->liveTv).append(Channel(f));
  }
  // A Latin name with a programme among the Arabic ones: each script starts at the layout's
  // start edge in either direction.
  ChannelFields latin;
  latin.id = QStringLiteral("9001");
  latin.name = QStringLiteral("Dubai One");
  latin.streamUrl = QStringLiteral("http://127.0.0.1:9/live/demo/demo/9001.ts");
  latin.groupTitle = QStringLiteral("AR | Arabic");
  latin.tvgProgram = QStringLiteral("Evening news");
  data->liveTv.append(Channel(latin));
  return data;
}

// A live download of an Xtream account that stays at 40 % until the test lets it end.
platform::Task<CatalogBackend::Section> heldLiveFetch(AsyncEventPtr release, CatalogBackend::Progress progress) {
  progress(4 << 20, 10 << 20);
  auto released = release->wait();
  co_await released;
  co_return CatalogBackend::Section{};
}

class BrowserRenderTest : public ::testing::Test {
protected:
  void SetUp() override { kit::UiEnvironment::instance().setReduceMotion(true); }
  void TearDown() override { kit::UiEnvironment::instance().setReduceMotion(false); }
};

TEST_F(BrowserRenderTest, LiveLayoutWithTheDemoChannels) {
  ScreenRig rig(demoData());
  rig.open(ContentSection::live);
  BrowserScreenState& s = *rig.screen;
  // The Arabic category, focused in the rows.
  const int arabic = int(s._cats.indexOf(QStringLiteral("AR | Arabic")));
  ASSERT_GE(arabic, 0);
  s.tapCategory(arabic);
  rig.frames();
  s._setChCursor(1);
  // The provider account's pill in the top bar; the chips need 600 of width, the clock 520.
  rig.status.update(true, std::nullopt, s.strings());
  ASSERT_TRUE(rig.status.pill());
  EXPECT_FALSE(s.statusChipsFit(599));
  EXPECT_TRUE(s.statusChipsFit(600));
  for (QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
    browser_test::renderBoth(&s, size, QStringLiteral("live"), [&](QQuickItem* root, bool rtl) {
      ASSERT_NE(browser_test::findItem(root, QStringLiteral("browserLayout")), nullptr);
      // Every row's name and programme, Arabic or Latin, has its letters at the row's start
      // edge: the left in English, the right mirrored.
      int arabicNames = 0, latinNames = 0, programmes = 0;
      const std::function<void(QQuickItem*)> startEdges = [&](QQuickItem* item) {
        const QString name = item->objectName();
        if (item->isVisible() && (name == u"chRowName" || name == u"chRowProgramme")) {
          const QString text = item->property("text").toString();
          if (name == u"chRowProgramme") ++programmes;
          else if (text.at(0).script() == QChar::Script_Arabic) ++arabicNames;
          else ++latinNames;
          const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
          const QRectF letters = item->mapRectToScene(item->boundingRect());
          EXPECT_NEAR(rtl ? letters.right() : letters.left(), rtl ? box.right() : box.left(), 1.0)
              << text.toStdString() << (rtl ? " (mirrored)" : "");
        }
        for (QQuickItem* child : item->childItems()) startEdges(child);
      };
      startEdges(root);
      EXPECT_GE(arabicNames, 2);
      EXPECT_GE(latinNames, 1);
      EXPECT_GE(programmes, 1);
      ASSERT_NE(browser_test::findItem(root, QStringLiteral("channelList")), nullptr);
      QQuickItem* cluster = browser_test::findItem(root, QStringLiteral("browserStatusCluster"));
      ASSERT_NE(cluster, nullptr);
      EXPECT_TRUE(cluster->property("showStatus").toBool());
      EXPECT_EQ(cluster->property("status").value<QObject*>(), &rig.status);
      // The application icon, read from the app's resources (the accent square is its fallback).
      QQuickItem* icon = browser_test::findItem(root, QStringLiteral("browserAppIcon"));
      ASSERT_NE(icon, nullptr);
      EXPECT_EQ(icon->property("status").toInt(), 1) << "the app icon did not load";
      EXPECT_TRUE(icon->isVisible());
    });
  }
  // The section picker over it.
  rig.h.tap(ui::keys::ContextMenu);
  browser_test::renderBoth(&s, QSize(1280, 720), QStringLiteral("picker"), [](QQuickItem* root, bool) {
    EXPECT_NE(browser_test::findItem(root, QStringLiteral("sectionPicker")), nullptr);
  });
}

TEST_F(BrowserRenderTest, PosterGridAndEmptyPlaceholder) {
  ScreenRig rig;
  browser_test::writeMovies(rig.store.path(), {QStringLiteral("Action"), QStringLiteral("أفلام عربية")}, 40);
  QCoro::waitFor(rig.loader->refreshStatuses());
  rig.open(ContentSection::movies);
  ASSERT_TRUE(pumpUntil([&] { return rig.screen->_ready && !rig.screen->_dbBusy; }, &rig.h));
  rig.screen->tapCategory(0);
  rig.frames();
  rig.screen->_setChCursor(2);
  rig.favorites.insert(rig.screen->_chAt(1).streamUrl());
  for (QSize size : {QSize(1280, 720), QSize(1920, 1080)})
    browser_test::renderBoth(rig.screen.get(), size, QStringLiteral("movies"), [](QQuickItem* root, bool) {
      EXPECT_NE(browser_test::findItem(root, QStringLiteral("posterGrid")), nullptr);
    });

  ScreenRig empty;
  QCoro::waitFor(empty.loader->refreshStatuses());
  empty.open(ContentSection::series);
  empty.frames();
  ASSERT_EQ(empty.screen->viewName(), "empty");
  browser_test::renderBoth(empty.screen.get(), QSize(1280, 720), QStringLiteral("empty"), [](QQuickItem* root, bool) {
    EXPECT_NE(browser_test::findItem(root, QStringLiteral("scaffoldButton0")), nullptr);
  });
}

TEST_F(BrowserRenderTest, LoadingBusyAndCheckingPlaceholders) {
  // Live with no data asks for the live section; without an account the load fails and the
  // failed panel with Retry shows.
  ScreenRig rig;
  rig.open(ContentSection::live);
  EXPECT_TRUE(rig.screen->_requested.contains(int(CatalogSection::live)));
  ASSERT_TRUE(pumpUntil([&] { return rig.screen->viewName() == "panel"; }, &rig.h));
  browser_test::renderBoth(rig.screen.get(), QSize(1280, 720), QStringLiteral("panel"));

  // A big list shows the loading placeholder for one frame.
  ScreenRig big(browser_test::liveData({{"News", 3000}}));
  big.screen.reset();
  BrowserPorts ports;
  ports.playlistData = [&] { return big.data; };
  ports.loader = big.loader.get();
  ports.prepared = big.prepared.get();
  big.screen = std::make_unique<BrowserScreenState>(ContentSection::live, false, ports,
                                                    BrowserDeps{&big.h.navigator(), &big.h.focus(), &big.h.frames(),
                                                                &big.h.metrics()});
  ASSERT_EQ(big.screen->viewName(), "loading");
  browser_test::renderBoth(big.screen.get(), QSize(1280, 720), QStringLiteral("loading"));
  big.frames();
  EXPECT_EQ(big.screen->viewName(), "layout");
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

TEST_F(BrowserRenderTest, BusyAndPreparingPlaceholders) {
  ScreenRig rig;
  auto release = std::make_shared<AsyncEvent>();
  rig.loader = browser_test::makeLoader(rig.store.path(), [release](CatalogBackend& backend) {
    AuthStatus auth;
    auth.playlistType = QStringLiteral("xtream");
    auth.xtreamUrl = QStringLiteral("http://127.0.0.1:9");
    auth.xtreamUsername = QStringLiteral("u");
    auth.xtreamPassword = QStringLiteral("p");
    backend.lastAuth = [auth] { return std::optional<AuthStatus>(auth); };
    backend.fetchSection = [release](XtreamCredentials, QString, bool, CatalogBackend::Progress progress,
                                     CatalogBackend::StageFn, platform::CancelToken) {
      return heldLiveFetch(release, std::move(progress));
    };
  });
  QCoro::waitFor(rig.loader->refreshStatuses());
  auto job = rig.loader->ensureSectionLoaded(CatalogSection::live);
  ASSERT_TRUE(pumpUntil([&] { return rig.loader->statusOf(CatalogSection::live).received > 0; }));

  // Movies wait while Live TV prepares: two lines name both, and Back is the only button.
  rig.open(ContentSection::movies);
  ASSERT_EQ(rig.screen->viewName(), "busy");
  const QStringList lines = rig.screen->scaffold().value("lines").toStringList();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Live TV"))) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Movies"))) << lines[1].toStdString();
  EXPECT_TRUE(rig.screen->_requested.isEmpty());
  for (QSize size : {QSize(1280, 720), QSize(1920, 1080)})
    browser_test::renderBoth(rig.screen.get(), size, QStringLiteral("busy"), [](QQuickItem* root, bool) {
      EXPECT_NE(browser_test::findItem(root, QStringLiteral("browserMessage")), nullptr);
      EXPECT_NE(browser_test::findItem(root, QStringLiteral("scaffoldButton0")), nullptr);
      EXPECT_EQ(browser_test::findItem(root, QStringLiteral("scaffoldButton1")), nullptr);
    });

  // Live TV itself shows its own progress.
  rig.screen->_switchSection(ContentSection::live);
  rig.frames();
  ASSERT_EQ(rig.screen->viewName(), "preparing");
  for (QSize size : {QSize(1280, 720), QSize(1920, 1080)})
    browser_test::renderBoth(rig.screen.get(), size, QStringLiteral("preparing"), [](QQuickItem* root, bool) {
      QQuickItem* progress = browser_test::findItem(root, QStringLiteral("panel-progress"));
      ASSERT_NE(progress, nullptr);
      EXPECT_TRUE(progress->isVisible());
      EXPECT_NE(browser_test::findItem(root, QStringLiteral("panel-back")), nullptr);
    });

  release->set();
  ASSERT_TRUE(pumpUntil([&] { return !rig.loader->runningSection(); }));
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// The route's state goes before its view: the page stays on screen while it animates out, and
// none of its bindings may log a TypeError (QML warnings are reported as framework errors).
TEST_F(BrowserRenderTest, ViewOutlivesItsStateWithoutWarnings) {
  struct Case {
    const char* name;
    ContentSection section;
  };
  for (const Case& c : {Case{"live", ContentSection::live}, Case{"movies", ContentSection::movies},
                        Case{"picker", ContentSection::live}}) {
    SCOPED_TRACE(c.name);
    ScreenRig rig(demoData());
    if (c.section == ContentSection::movies) {
      browser_test::writeMovies(rig.store.path(), {QStringLiteral("Action")}, 12);
      QCoro::waitFor(rig.loader->refreshStatuses());
    }
    rig.open(c.section);
    ASSERT_TRUE(pumpUntil([&] { return rig.screen->viewName() == "layout"; }, &rig.h));
    rig.status.update(true, std::nullopt, rig.screen->strings());
    if (QLatin1String(c.name) == QLatin1String("picker")) rig.h.tap(ui::keys::ContextMenu);
    rig.frames();
    ui::RenderHarness harness{QSize(1280, 720)};
    harness.engine()->addImageProvider(QString::fromLatin1(ui::CachedImageProvider::kProviderId),
                                       new ui::CachedImageProvider);
    const QUrl host = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/browser/qml/ScreenHost.qml"));
    ASSERT_TRUE(harness.load(host, {{"viewModel", QVariant::fromValue<QObject*>(rig.screen.get())},
                                    {"view", BrowserScreenState::viewUrl()}}))
        << harness.errors().join('\n').toStdString();
    harness.grab();
    ASSERT_NE(browser_test::findItem(harness.view()->rootObject(), QStringLiteral("browserLayout")), nullptr);
    rig.screen.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    harness.grab();
    harness.grab();
    EXPECT_TRUE(harness.errors().isEmpty()) << harness.errors().join('\n').toStdString();
  }
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

QQuickItem* zoneChipPart(ui::RenderHarness& harness, const char* name) {
  return browser_test::findItem(harness.view()->rootObject(), QString::fromLatin1(name));
}

QString zoneChipText(ui::RenderHarness& harness) {
  return zoneChipPart(harness, "zoneChipText")->property("text").toString();
}

// The zone chip cross-fades from the old zone's name to the new one over 200 ms, at once with
// reduced motion, and fades out while the top zone has the focus.
TEST_F(BrowserRenderTest, ZoneChipCrossFadesBetweenZones) {
  ScreenRig rig(demoData());
  rig.open(ContentSection::live);
  ASSERT_TRUE(pumpUntil([&] { return rig.screen->viewName() == "layout"; }, &rig.h));
  BrowserScreenState& s = *rig.screen;
  ui::RenderHarness harness{QSize(1280, 720)};
  harness.engine()->addImageProvider(QString::fromLatin1(ui::CachedImageProvider::kProviderId),
                                     new ui::CachedImageProvider);
  const QUrl host = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/browser/qml/ScreenHost.qml"));
  ASSERT_TRUE(harness.load(host, {{"viewModel", QVariant::fromValue<QObject*>(&s)}, {"view", BrowserScreenState::viewUrl()}}))
      << harness.errors().join('\n').toStdString();
  harness.grab();
  QQuickItem* chip = zoneChipPart(harness, "zoneChip");
  QQuickItem* fresh = zoneChipPart(harness, "zoneChipNew");
  QQuickItem* old = zoneChipPart(harness, "zoneChipOld");
  ASSERT_TRUE(chip && fresh && old);
  ASSERT_EQ(s.zoneName(), "cat");
  EXPECT_EQ(zoneChipText(harness), "Categories");
  EXPECT_TRUE(chip->isVisible());

  // Reduced motion: the new name shows at once.
  s._setZone(BrowserZone::ch);
  EXPECT_EQ(zoneChipText(harness), "Channels");
  EXPECT_EQ(fresh->opacity(), 1.0);
  EXPECT_EQ(old->opacity(), 0.0);

  // Full motion: the old name fades out under the new one.
  kit::UiEnvironment::instance().setReduceMotion(false);
  s._setZone(BrowserZone::preview);
  EXPECT_EQ(zoneChipText(harness), "Preview");
  EXPECT_LT(fresh->opacity(), 1.0);
  EXPECT_GT(old->opacity(), 0.0);
  bool oldNamed = false;
  for (QQuickItem* child : old->childItems())
    oldNamed = oldNamed || child->property("text").toString() == QLatin1String("Channels");
  EXPECT_TRUE(oldNamed);
  ASSERT_TRUE(pumpUntil([&] { harness.grab(); return fresh->opacity() == 1.0 && old->opacity() == 0.0; }));

  // The top zone: the chip fades out, keeping its name; back from it, it fades in again.
  s._setZone(BrowserZone::top);
  ASSERT_TRUE(pumpUntil([&] { harness.grab(); return !chip->isVisible(); }));
  EXPECT_EQ(zoneChipText(harness), "Preview");
  s._setZone(BrowserZone::cat);
  EXPECT_EQ(zoneChipText(harness), "Categories");
  EXPECT_EQ(fresh->opacity(), 1.0);
  ASSERT_TRUE(pumpUntil([&] { harness.grab(); return chip->opacity() == 1.0; }));
  EXPECT_TRUE(harness.errors().isEmpty()) << harness.errors().join('\n').toStdString();
}

// Opened by home's search icon: the search field has the one focus ring, the poster under the
// cursor shows none until Down moves the focus into the grid.
TEST_F(BrowserRenderTest, OpenedOnTheSearchFieldOnlyTheFieldShowsFocus) {
  ScreenRig rig;
  browser_test::writeMovies(rig.store.path(), {QStringLiteral("Action")}, 12);
  QCoro::waitFor(rig.loader->refreshStatuses());
  rig.open(ContentSection::movies, /*focusSearch=*/true);
  BrowserScreenState& s = *rig.screen;
  ASSERT_TRUE(pumpUntil([&] { return s._ready && !s._dbBusy && s.chSearchField().hasFocus(); }, &rig.h));
  rig.frames();
  ui::RenderHarness harness{QSize(1280, 720)};
  harness.engine()->addImageProvider(QString::fromLatin1(ui::CachedImageProvider::kProviderId),
                                     new ui::CachedImageProvider);
  const QUrl host = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/browser/qml/ScreenHost.qml"));
  ASSERT_TRUE(harness.load(host, {{"viewModel", QVariant::fromValue<QObject*>(&s)},
                                  {"view", BrowserScreenState::viewUrl()},
                                  {"rtl", false}}))
      << harness.errors().join('\n').toStdString();
  harness.grab();
  QQuickItem* root = harness.view()->rootObject();
  const auto rings = [&] {
    QStringList out;
    if (QQuickItem* field = browser_test::findItem(root, QStringLiteral("chSearchField"));
        field && field->property("showsFocus").toBool())
      out << QStringLiteral("field");
    const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
      if (item->isVisible() && item->property("focusedCell").toBool()) out << QStringLiteral("poster");
      for (QQuickItem* child : item->childItems()) walk(child);
    };
    if (QQuickItem* grid = browser_test::findItem(root, QStringLiteral("posterGrid"))) walk(grid);
    return out;
  };
  ASSERT_NE(browser_test::findItem(root, QStringLiteral("posterGrid")), nullptr);
  EXPECT_EQ(rings(), QStringList{QStringLiteral("field")});
  EXPECT_EQ(s.listFocus(), "");
  rig.h.tap(ui::keys::ArrowDown);
  rig.frames();
  harness.grab();
  EXPECT_EQ(rings(), QStringList{QStringLiteral("poster")});
  EXPECT_EQ(s.listFocus(), "ch");
  EXPECT_TRUE(harness.errors().isEmpty()) << harness.errors().join('\n').toStdString();
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// Master search starts after the poster grid was drawn: its result list replaces the grid.
TEST_F(BrowserRenderTest, TheMasterSearchListIsDrawnWhenTypingStartsIt) {
  browser_test::storeStarVoyages();
  ScreenRig rig;
  BrowserHookFactories::search() = rig.savedSearch;  // the real search part
  browser_test::writeMovies(rig.store.path(), {QStringLiteral("Action"), QStringLiteral("Drama")}, 7);
  QCoro::waitFor(rig.loader->refreshStatuses());
  rig.open(ContentSection::movies);
  BrowserScreenState& s = *rig.screen;
  ASSERT_TRUE(pumpUntil([&] { return s._ready && !s._dbBusy; }, &rig.h));

  ui::RenderHarness harness{QSize(1280, 720)};
  harness.engine()->addImageProvider(QString::fromLatin1(ui::CachedImageProvider::kProviderId),
                                     new ui::CachedImageProvider);
  const QUrl host = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/browser/qml/ScreenHost.qml"));
  ASSERT_TRUE(harness.load(host, {{"viewModel", QVariant::fromValue<QObject*>(&s)},
                                  {"view", BrowserScreenState::viewUrl()},
                                  {"rtl", false}}))
      << harness.errors().join('\n').toStdString();
  harness.grab();
  QQuickItem* root = harness.view()->rootObject();
  EXPECT_EQ(browser_test::findItem(root, QStringLiteral("masterRows")), nullptr);

  s.chSearchField().fieldEdited(QStringLiteral("star voyage"));
  auto* part = qobject_cast<BrowserSearchPart*>(s.masterObject());
  ASSERT_NE(part, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return part->rows().size() == 5; }, &rig.h));
  ASSERT_EQ(s.body(), "master");
  harness.grab();
  QQuickItem* list = browser_test::findItem(root, QStringLiteral("masterRows"));
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->isVisible());
  EXPECT_EQ(list->property("count").toInt(), 5);
  EXPECT_TRUE(harness.errors().isEmpty()) << harness.errors().join('\n').toStdString();
  s.chSearchField().fieldEdited(QString());
  harness.grab();
  EXPECT_EQ(browser_test::findItem(root, QStringLiteral("masterRows")), nullptr);
}

}  // namespace
}  // namespace ombrix
