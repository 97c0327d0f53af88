// The splash and home views rendered off screen at 1280×720 and 1920×1080, left to right and
// mirrored: they load without a warning, the home layout scales with the window (the large
// window is the small one scaled, not more empty room) and the mirrored view turns round.
// Set OMBRIX_RENDER_OUT to keep the PNGs.
#include "home_test_support.h"

#include "screens/splash/splash_screen.h"
#include "ui/engine/render_harness.h"
#include "ui/kit/motion_policy.h"
#include "support/demo_server.h"
#include "support/overlap_check.h"
#include "support/render_sweep.h"
#include "support/text_ink_check.h"
#include "ui/images/cached_image_provider.h"
#include "widgets/home/home_hero_art.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QQuickItem>
#include <QQmlEngine>
#include <QQuickView>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <gtest/gtest.h>

namespace ombrix::testing {
namespace {

QUrl hostUrl() { return QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/home/qml/ScreenHost.qml")); }

QString outDir(const QTemporaryDir& tmp) {
  const QString out = qEnvironmentVariable("OMBRIX_RENDER_OUT");
  if (out.isEmpty()) return tmp.path();
  QDir().mkpath(out);
  return out;
}

// Searches the visual tree: items made by repeaters and loaders hang there.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findItem(child, name)) return found;
  return nullptr;
}

// The first visible item of that name (hidden arrangements carry the same names).
QQuickItem* findVisible(QQuickItem* item, const QString& name) {
  if (!item || !item->isVisible()) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findVisible(child, name)) return found;
  return nullptr;
}

QRectF sceneRect(QQuickView* view, const char* name) {
  QQuickItem* item = findVisible(view->rootObject(), QString::fromLatin1(name));
  return item && item->isVisible() ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
}

class HomeRenderTest : public ::testing::Test {
protected:
  void SetUp() override { kit::UiEnvironment::instance().setReduceMotion(true); }
  void TearDown() override { kit::UiEnvironment::instance().setReduceMotion(false); }

  // The demo catalogue as home sees it: counts, an account, two playlists, three resume items.
  void demoCatalog() {
    fake.facts.liveCount = 1250;
    fake.facts.moviesCount = 830;
    fake.facts.seriesCount = 145;
    SubscriptionFacts account;
    account.status = QStringLiteral("Active");
    account.formattedExpDate = QStringLiteral("31/12/2030");
    account.secondsLeft = 200'000'000;
    account.activeConnections = 1;
    account.maxConnections = 2;
    fake.facts.account = account;
    fake.cw = {homeItem("e1", "Demo Series S01E02 - The Lighthouse", "series"),
               homeItem("m1", "UK - Big Buck Bunny (2008)", "movie")};
    fake.live = {homeItem("l1", "DE - Demo News HD", "live")};
    fake.pos = {{"e1", 600'000}, {"m1", 60'000}};
    fake.dur = {{"e1", 1'500'000}, {"m1", 596'000}};
  }

  ui::ViewHarness h;
  FakeHome fake;
  QTemporaryDir tmp;
};

TEST_F(HomeRenderTest, HomeAtBothSizesBothDirections) {
  demoCatalog();
  HomeScreen home(fake.ports(), &h.frames(), &h.focus());
  h.advance(0);
  home.setFocused(1);
  QRectF tileAt[2];
  for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
    for (const bool rtl : {false, true}) {
      ui::RenderHarness r(size);
      HomeHeroImageProvider::install(r.engine());  // the backdrop may ask for its picture on a slow run
      const QVariantMap props{{"viewModel", QVariant::fromValue<QObject*>(&home)},
                              {"source", QUrl(QString::fromLatin1(HomeScreen::kViewUrl))},
                              {"rtl", rtl}};
      ASSERT_TRUE(r.load(hostUrl(), props)) << r.errors().join('\n').toStdString();
      const QImage image = r.grab();
      ASSERT_FALSE(image.isNull());
      EXPECT_TRUE(r.errors().isEmpty()) << r.errors().join('\n').toStdString();
      const QString name = QStringLiteral("home_%1x%2_%3.png").arg(size.width()).arg(size.height()).arg(rtl ? "rtl" : "ltr");
      image.save(outDir(tmp) + "/" + name);
      EXPECT_EQ(home.layoutName(), "tv");
      const QRectF live = sceneRect(r.view(), "homeV2.node.0");
      ASSERT_FALSE(live.isEmpty());
      if (!rtl) {
        tileAt[size.width() == 1920] = live;
        EXPECT_LT(live.center().x(), size.width() / 2.0);
      } else {
        EXPECT_GT(live.center().x(), size.width() / 2.0);  // the first tile starts on the right
      }
      EXPECT_FALSE(sceneRect(r.view(), "homeV2.node.-4").isEmpty());  // the see-all card
      const QStringList over = render_check::overlaps(r.view()->rootObject());
      EXPECT_TRUE(over.isEmpty()) << name.toStdString() << ": " << over.join(QStringLiteral("; ")).toStdString();
      const QStringList off = render_check::misplacedTexts(r.view()->rootObject());
      EXPECT_TRUE(off.isEmpty()) << name.toStdString() << ": " << off.join(QStringLiteral("; ")).toStdString();
    }
  }
  EXPECT_NEAR(tileAt[1].width() / tileAt[0].width(), 1.5, 0.01);
  EXPECT_NEAR(tileAt[1].height() / tileAt[0].height(), 1.5, 0.01);
}

// Every layout with the demo catalogue, in English with long names and in Arabic (mirrored),
// at 1280×720 and 1920×1080 (phone also portrait and landscape). The TV and phone layouts at
// 1920 are the 1280 ones scaled; nothing spills past the window's edges, and no control or text
// is drawn over another.
TEST_F(HomeRenderTest, EveryLayoutBothLanguagesBothSizes) {
  struct Shot {
    std::optional<HomeV2Layout> forced;
    QSize size;
  };
  const Shot shots[] = {{std::nullopt, {1280, 720}},       {std::nullopt, {1920, 1080}},
                        {HomeV2Layout::phone, {390, 844}},  {HomeV2Layout::phone, {844, 390}},
                        {HomeV2Layout::phone, {720, 1280}},
                        {HomeV2Layout::phone, {1280, 720}}, {HomeV2Layout::none, {1280, 720}},
                        {HomeV2Layout::none, {1920, 1080}}, {HomeV2Layout::none, {480, 640}}};
  for (const bool arabic : {false, true}) {
    demoCatalog();
    fake.language = arabic ? QStringLiteral("ar") : QStringLiteral("en");
    fake.rtl = arabic;
    fake.facts.storeName = arabic ? QStringLiteral("متجر أومبريكس للبث") : QStringLiteral("Ombrix Player");
    if (arabic) {
      fake.cw = {homeItem("e1", "مسلسل الظلال الطويلة S01E02 - المنارة البعيدة", "series"),
                 homeItem("m1", "فيلم الرحلة الأخيرة إلى الجبال (2019)", "movie")};
      fake.live = {homeItem("l1", "قناة الأخبار العربية", "live")};
    } else {
      fake.cw << homeItem("m2", "The Extraordinarily Long Adventures of Captain Nobody and His Friends (1998)", "movie");
      fake.live << homeItem("l2", "Internationale Sportnachrichten Fernsehkanal HD", "live");
    }
    for (const Shot& shot : shots) {
      fake.forcedLayout = shot.forced;
      HomeScreen home(fake.ports(), &h.frames(), &h.focus());
      h.advance(0);
      SCOPED_TRACE(::testing::Message() << (arabic ? "ar " : "en ") << shot.size.width() << "x" << shot.size.height());
      if (qEnvironmentVariableIsSet("OMBRIX_RENDER_TRACE"))
        fprintf(stderr, "shot %s %dx%d\n", arabic ? "ar" : "en", shot.size.width(), shot.size.height());
      ui::RenderHarness r(shot.size);
      HomeHeroImageProvider::install(r.engine());
      ASSERT_TRUE(r.load(hostUrl(), {{"viewModel", QVariant::fromValue<QObject*>(&home)},
                                     {"source", QUrl(QString::fromLatin1(HomeScreen::kViewUrl))},
                                     {"rtl", arabic}}))
          << r.errors().join('\n').toStdString();
      // Each focus region scrolls itself into view (a deferred call: its errors surface later).
      for (const int id : {homeid::heroPlay, homeid::movies, homeid::settings}) {
        home.setFocused(id);
        QCoreApplication::processEvents();
      }
      home.setFocused(homeid::rail(1));  // the rail scrolls it into view in this window
      QCoreApplication::processEvents();
      // The backdrop paints on the image loader thread.
      if (QQuickItem* picture = findItem(r.view()->rootObject(), QStringLiteral("homeV2.heroPicture"))) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return picture->property("status").toInt() == 1; }, 20'000));
      }
      const QImage image = r.grab();
      ASSERT_FALSE(image.isNull());
      EXPECT_TRUE(r.errors().isEmpty()) << r.errors().join('\n').toStdString();
      const QString name = QStringLiteral("layout_%1_%2x%3_%4.png")
                               .arg(home.layoutName())
                               .arg(shot.size.width())
                               .arg(shot.size.height())
                               .arg(arabic ? "ar" : "en");
      image.save(outDir(tmp) + "/" + name);
      const QStringList over = render_check::overlaps(r.view()->rootObject());
      EXPECT_TRUE(over.isEmpty()) << name.toStdString() << ": " << over.join(QStringLiteral("; ")).toStdString();
      const QStringList off = render_check::misplacedTexts(r.view()->rootObject());
      EXPECT_TRUE(off.isEmpty()) << name.toStdString() << ": " << off.join(QStringLiteral("; ")).toStdString();
      const QRectF tile = sceneRect(r.view(), "homeV2.node.0");
      ASSERT_FALSE(tile.isEmpty()) << name.toStdString();
      EXPECT_GE(tile.left(), -1) << name.toStdString();
      EXPECT_LE(tile.right(), shot.size.width() + 1) << name.toStdString();
      EXPECT_FALSE(sceneRect(r.view(), "homeV2.node.-2").isEmpty()) << name.toStdString();  // item 1
      if (home.layoutName() != "classic") {
        // Reading order: Live TV starts on the reading side.
        const double next = sceneRect(r.view(), "homeV2.node.1").center().x();
        if (arabic) {
          EXPECT_GT(tile.center().x(), next) << name.toStdString();
        } else {
          EXPECT_LT(tile.center().x(), next) << name.toStdString();
        }
      }
    }
  }
}

// How many pixels of each row of the window `item` draws within its own columns: the window
// grabbed with the item and with it transparent (nothing moves), compared.
std::vector<int> inkRows(ui::RenderHarness& r, QQuickItem* item) {
  const QImage with = r.grab().convertToFormat(QImage::Format_RGB32);
  const qreal opacity = item->opacity();
  item->setOpacity(0);
  const QImage without = r.grab().convertToFormat(QImage::Format_RGB32);
  item->setOpacity(opacity);
  const QRect box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
  std::vector<int> rows(with.height(), 0);
  for (int y = 0; y < with.height(); ++y)
    for (int x = std::max(0, box.left()); x <= std::min(with.width() - 1, box.right()); ++x) {
      const QRgb a = with.pixel(x, y), b = without.pixel(x, y);
      const int change =
          std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
      if (change > 32) ++rows[y];
    }
  return rows;
}

// The bands of rows with ink, [first, last] from the top: rows that touch make one band.
std::vector<std::pair<int, int>> inkBands(const std::vector<int>& rows) {
  std::vector<std::pair<int, int>> bands;
  for (int y = 0; y < int(rows.size()); ++y) {
    if (rows[y] == 0) continue;
    if (!bands.empty() && bands.back().second == y - 1) bands.back().second = y;
    else bands.push_back({y, y});
  }
  return bands;
}

std::string bandsText(const std::vector<std::pair<int, int>>& bands) {
  std::string out;
  for (const auto& [first, last] : bands) out += std::to_string(first) + ".." + std::to_string(last) + " ";
  return out;
}

// Arabic hero titles on the phone take their natural line height: their letters, taller and
// lower than the Latin font's, stay inside the title's box, a wrapped title's two lines keep a
// clear row between them, and the detail line under the title stays clear of its letters.
TEST_F(HomeRenderTest, PhoneArabicHeroTitlesKeepTheirLettersInsideTheirLines) {
  struct Case {
    const char* name;
    const char* title;
    const char* type;
    int lines;
  } cases[] = {{"wrapped", "فيلم الرحلة الطويلة الأخيرة إلى الجبال البعيدة في ليالي الشتاء", "movie", 2},
               {"one line", "مسلسل الظلال الطويلة S01E02 - المنارة البعيدة", "series", 1}};
  for (const QSize size : {QSize(390, 844), QSize(844, 390), QSize(720, 1280)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << " " << size.width() << "x" << size.height());
      demoCatalog();
      fake.language = QStringLiteral("ar");
      fake.rtl = true;
      fake.forcedLayout = HomeV2Layout::phone;
      fake.cw = {homeItem("h1", QString::fromUtf8(c.title), QString::fromLatin1(c.type))};
      fake.pos = {{"h1", 600'000}};
      fake.dur = {{"h1", 1'500'000}};
      HomeScreen home(fake.ports(), &h.frames(), &h.focus());
      h.advance(0);
      ui::RenderHarness r(size);
      HomeHeroImageProvider::install(r.engine());
      ASSERT_TRUE(r.load(hostUrl(), {{"viewModel", QVariant::fromValue<QObject*>(&home)},
                                     {"source", QUrl(QString::fromLatin1(HomeScreen::kViewUrl))},
                                     {"rtl", true}}))
          << r.errors().join('\n').toStdString();
      // The backdrop paints on the image loader thread; it must stand still between the grabs.
      if (QQuickItem* picture = findItem(r.view()->rootObject(), QStringLiteral("homeV2.heroPicture"))) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return picture->property("status").toInt() == 1; }, 20'000));
      }
      r.grab().save(outDir(tmp) + QStringLiteral("/phone_hero_ar_%1_lines_%2x%3.png")
                                      .arg(c.lines)
                                      .arg(size.width())
                                      .arg(size.height()));
      ASSERT_EQ(home.layoutName(), "phone");
      QQuickItem* title = findVisible(r.view()->rootObject(), QStringLiteral("homeV2.heroTitle"));
      QQuickItem* detail = findVisible(r.view()->rootObject(), QStringLiteral("homeV2.heroDetail"));
      ASSERT_TRUE(title);
      ASSERT_TRUE(detail);
      ASSERT_EQ(title->property("lineCount").toInt(), c.lines);
      const auto ink = inkBands(inkRows(r, title));
      const auto detailInk = inkBands(inkRows(r, detail));
      ASSERT_FALSE(ink.empty());
      ASSERT_FALSE(detailInk.empty());
      const QRectF box = title->mapRectToScene(QRectF(0, 0, title->width(), title->height()));
      const std::string seen = "title ink " + bandsText(ink) + "in " + std::to_string(box.top()) + ".." +
                               std::to_string(box.bottom()) + ", detail ink " + bandsText(detailInk);
      EXPECT_GE(ink.front().first, std::floor(box.top())) << seen;
      EXPECT_LE(ink.back().second, std::ceil(box.bottom())) << seen;
      // Each line is one band as tall as its letters (the dots under the last line may stand
      // apart): lines that touch make fewer.
      const int letters = title->property("font").value<QFont>().pixelSize() / 3;
      const auto lines =
          std::count_if(ink.begin(), ink.end(), [&](const auto& b) { return b.second - b.first >= letters; });
      EXPECT_EQ(lines, c.lines) << seen;
      EXPECT_LT(ink.back().second + 1, detailInk.front().first) << seen;
    }
  }
}

// The rail's posters and logos come from the demo provider through the disk cache and
// "image://cached/…", decoded at the rail's widths.
TEST_F(HomeRenderTest, RailArtworkThroughTheImageCache) {
  test::DemoServer demo;
  const QString base = QString::fromStdString(demo.baseUrl());
  demoCatalog();
  const auto withArt = [](Channel c, const QString& url) {
    ChannelFields f = c.fields();
    f.logoUrl = url;
    return Channel(f);
  };
  fake.cw = {withArt(homeItem("m1", "Big Buck Bunny (2008)", "movie"), base + "/poster/1.jpg"),
             withArt(homeItem("e1", "Demo Series S01E02 - The Lighthouse", "series"), base + "/poster/2.jpg")};
  fake.live = {withArt(homeItem("l1", "Demo News HD", "live"), base + "/logo/3.png")};
  fake.pos = {{"m1", 60'000}};
  fake.dur = {{"m1", 596'000}};
  HomeScreen home(fake.ports(), &h.frames(), &h.focus());
  h.advance(0);
  ui::RenderHarness r(QSize(1280, 720));
  HomeHeroImageProvider::install(r.engine());
  r.engine()->addImageProvider(QString::fromLatin1(ui::CachedImageProvider::kProviderId), new ui::CachedImageProvider());
  ASSERT_TRUE(r.load(hostUrl(), {{"viewModel", QVariant::fromValue<QObject*>(&home)},
                                 {"source", QUrl(QString::fromLatin1(HomeScreen::kViewUrl))}}))
      << r.errors().join('\n').toStdString();
  r.grab();  // the rail's tiles are made at the first frame
  for (int i = 0; i < 3; ++i) {
    QQuickItem* art = findItem(r.view()->rootObject(), QStringLiteral("homeV2.art.%1").arg(i));
    ASSERT_TRUE(art) << i;
    EXPECT_TRUE(QTest::qWaitFor([&] { return art->property("status").toInt() != 2; }, 20'000));  // not Loading
    EXPECT_EQ(art->property("status").toInt(), 1) << i;  // Ready
    EXPECT_TRUE(art->property("source").toString().startsWith("image://cached/")) << i;
  }
  const QImage image = r.grab();
  image.save(outDir(tmp) + "/home_rail_artwork_1280x720.png");
  EXPECT_TRUE(r.errors().isEmpty()) << r.errors().join('\n').toStdString();
}

// Offline, in English and Arabic at 1280×720, 1920×1080 and the phone form: the error banner with
// its Retry button and the offline pill show, their texts inside their controls and centred.
TEST_F(HomeRenderTest, OfflineHomeWithItsBanner) {
  fake.facts.authUnknown = true;
  fake.facts.liveCount = fake.facts.seriesCount = 0;
  fake.facts.errorMessage = QStringLiteral("Connection refused");
  fake.facts.playlistCount = 1;
  for (const bool arabic : {false, true}) {
    fake.language = arabic ? QStringLiteral("ar") : QStringLiteral("en");
    fake.rtl = arabic;
    HomeScreen home(fake.ports(), &h.frames(), &h.focus());
    h.advance(0);
    render_check::Sweep sweep;
    sweep.name = QStringLiteral("home_offline_") + fake.language;
    sweep.sizes = render_check::tvAndPhoneSizes();
    sweep.mirrored = {arabic};
    sweep.load = [&](ui::RenderHarness& r, bool rtl) {
      HomeHeroImageProvider::install(r.engine());  // the backdrop may ask for its picture on a slow run
      return r.load(hostUrl(), {{"viewModel", QVariant::fromValue<QObject*>(&home)},
                                {"source", QUrl(QString::fromLatin1(HomeScreen::kViewUrl))},
                                {"rtl", rtl}});
    };
    sweep.look = [&](const render_check::Shot& shot) {
      EXPECT_FALSE(sceneRect(shot.harness.view(), "homeBanner.error").isEmpty()) << shot.label.toStdString();
      EXPECT_FALSE(sceneRect(shot.harness.view(), "homeBannerRetry").isEmpty()) << shot.label.toStdString();
      if (home.layoutName() != "phone") {
        EXPECT_FALSE(sceneRect(shot.harness.view(), "homeV2.node.36").isEmpty()) << shot.label.toStdString();  // the offline pill
      }
    };
    const QStringList faults = render_check::sweep(sweep);
    EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
  }
}

TEST_F(HomeRenderTest, SplashBrandedBodyAndSellerImage) {
  const QString image = tmp.path() + "/splash.png";
  QImage art(640, 360, QImage::Format_RGB32);
  art.fill(QColor(20, 90, 160));
  ASSERT_TRUE(art.save(image));
  for (const bool withImage : {false, true}) {
    SplashScreen::Ports ports;
    ports.storeName = [] { return QStringLiteral("Ombrix Player"); };
    ports.splashUrl = [&] { return withImage ? QUrl::fromLocalFile(image).toString() : QString(); };
    SplashScreen splash(ports);
    for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
      for (const bool rtl : {false, true}) {
        ui::RenderHarness r(size);
        ASSERT_TRUE(r.load(hostUrl(), {{"viewModel", QVariant::fromValue<QObject*>(&splash)},
                                       {"source", QUrl(QString::fromLatin1(SplashScreen::kViewUrl))},
                                       {"rtl", rtl}}))
            << r.errors().join('\n').toStdString();
        const QImage shot = r.grab();
        shot.save(outDir(tmp) + QStringLiteral("/splash_%1_%2x%3_%4.png")
                                    .arg(withImage ? "image" : "body")
                                    .arg(size.width())
                                    .arg(size.height())
                                    .arg(rtl ? "rtl" : "ltr"));
        const bool imageShown = !sceneRect(r.view(), "splashImage").isEmpty();
        EXPECT_EQ(imageShown, withImage);
        const QColor centre = shot.pixelColor(shot.width() / 8, shot.height() / 8);
        if (withImage) {
          EXPECT_EQ(centre, QColor(20, 90, 160));
        }
        const QStringList over = render_check::overlaps(r.view()->rootObject());
        EXPECT_TRUE(over.isEmpty()) << over.join(QStringLiteral("; ")).toStdString();
        const QStringList off = render_check::misplacedTexts(r.view()->rootObject());
        EXPECT_TRUE(off.isEmpty()) << off.join(QStringLiteral("; ")).toStdString();
        EXPECT_TRUE(r.errors().isEmpty()) << r.errors().join('\n').toStdString();
      }
    }
  }
}

// A banner's text column in a mirrored row once took its width from its own x, which the row
// sets from that width: the view never settled and the UI thread spun (a playlist switch in
// Arabic froze on its first page). Each banner kind, mirrored, must draw and fit its banner.
TEST_F(HomeRenderTest, MirroredBannersSettle) {
  struct Case {
    const char* kind;
    bool loading;
    const char* error;
  } cases[] = {{"connecting", true, nullptr}, {"emptyHint", false, nullptr}, {"error", false, "Connection refused"}};
  // A layout that never settles never returns from the frame: end the program with a reason
  // instead of waiting for the test's time limit.
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(120), [&] { return finished; })) {
      std::fprintf(stderr, "MirroredBannersSettle: the mirrored home never finished a frame\n");
      std::abort();
    }
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    fake.facts.liveCount = fake.facts.moviesCount = fake.facts.seriesCount = 0;
    fake.facts.isLoading = c.loading;
    fake.facts.errorMessage = c.error ? std::optional<QString>(QString::fromLatin1(c.error)) : std::nullopt;
    fake.facts.playlistCount = 1;
    fake.rtl = true;
    HomeScreen home(fake.ports(), &h.frames(), &h.focus());
    h.advance(0);
    ui::RenderHarness r(QSize(1280, 720));
    HomeHeroImageProvider::install(r.engine());  // the backdrop may ask for its picture on a slow run
    ASSERT_TRUE(r.load(hostUrl(), {{"viewModel", QVariant::fromValue<QObject*>(&home)},
                                   {"source", QUrl(QString::fromLatin1(HomeScreen::kViewUrl))},
                                   {"rtl", true}}))
        << r.errors().join('\n').toStdString();
    const QImage image = r.grab();
    image.save(outDir(tmp) + QStringLiteral("/home_banner_%1_rtl.png").arg(QLatin1String(c.kind)));
    const QByteArray name = QByteArray("homeBanner.") + c.kind;
    const QRectF banner = sceneRect(r.view(), name.constData());
    ASSERT_FALSE(banner.isEmpty());
    QQuickItem* bannerItem = findVisible(r.view()->rootObject(), QString::fromLatin1(name));
    ASSERT_TRUE(bannerItem);
    // The text column stays inside its banner.
    for (QQuickItem* column : bannerItem->findChildren<QQuickItem*>()) {
      if (QString::fromLatin1(column->metaObject()->className()) != QLatin1String("QQuickColumn")) continue;
      const QRectF inScene = column->mapRectToScene(QRectF(0, 0, column->width(), column->height()));
      EXPECT_GE(inScene.left(), banner.left() - 0.5);
      EXPECT_LE(inScene.right(), banner.right() + 0.5);
      EXPECT_GT(inScene.width(), 0);
    }
    EXPECT_TRUE(r.errors().isEmpty()) << r.errors().join('\n').toStdString();
  }
  {
    std::lock_guard lock(m);
    finished = true;
  }
  cv.notify_all();
  watchdog.join();
}

}  // namespace
}  // namespace ombrix::testing
