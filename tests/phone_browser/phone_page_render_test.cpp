// The phone browser page drawn at phone sizes, portrait and landscape, left to right and
// mirrored: the view loads without QML errors or controls drawn over each other, the bar, chips
// or panel show what the page decides, and a touch on a chip selects it. PNGs are kept under OMBRIX_RENDER_OUT.
#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include "phone_test_support.h"
#include "support/overlap_check.h"
#include "support/text_ink_check.h"
#include "platform/async_event.h"
#include "screens/phone_browser/phone_content.h"
#include "screens/phone_browser/phone_browser_page.h"
#include "screens/phone_browser/phone_results.h"
#include "ui/engine/navigator.h"
#include "ui/engine/render_harness.h"
#include "ui/engine/view_harness.h"
#include "ui/images/cached_image_provider.h"
#include "ui/kit/motion_policy.h"
#include "widgets/phone_browser/phone_browser_qml.h"
#include "widgets/phone_browser/phone_tap.h"
#include "ui/kit/tv_remote_keys.h"

namespace ombrix {
namespace {

using phone_test::FakeBackend;
using phone_test::pumpUntil;

QQuickItem* findNamed(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* found = findNamed(child, name)) return found;
  return nullptr;
}

struct RenderCase {
  const char* name;
  ContentSection section;
  QSize size;
};

class PhonePageRenderTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(PhonePageRenderTest, DrawsTheBrowsingLayout) {
  const RenderCase& c = GetParam();
  registerPhoneBrowserQmlTypes();
  ui::ViewHarness h;
  h.navigator().push(std::make_unique<ui::Route>(QStringLiteral("home")));
  auto backend = std::make_unique<FakeBackend>();
  backend->names = {QStringLiteral("News"), QStringLiteral("Sport"), QStringLiteral("UK| Kids")};
  ChannelList live;
  for (int i = 0; i < 30; ++i)
    live.append(phone_test::item(QString::number(i), QStringLiteral("UK| Channel %1 HD").arg(i), QStringLiteral("News"),
                                 c.section == ContentSection::live ? QStringLiteral("live") : QStringLiteral("movie")));
  backend->listings.insert(PhoneCat::all(), std::make_shared<PhoneListListing>(live));
  backend->listings.insert(PhoneCat::category(QStringLiteral("News")), std::make_shared<PhoneListListing>(live));
  PhonePagePorts ports;
  ports.textScale = [] { return 1.0; };
  PhoneBrowserPage page(c.section, false, std::move(backend), ports,
                        PhonePageDeps{&h.navigator(), &h.focus(), &h.frames(), &h.metrics()},
                        AppLocalizations::forLanguageCode(QStringLiteral("en")));
  page.focusNode().setParent(&h.navigator().currentRoute()->focusScope());
  page.start();
  ASSERT_TRUE(pumpUntil([&] { return page.controller().namesLoaded && !page.controller().loading; }));
  ASSERT_EQ(page.viewName(), QStringLiteral("browse"));

  const QString out = qEnvironmentVariable("OMBRIX_RENDER_OUT");
  QTemporaryDir tmp;
  for (int rtl = 0; rtl < 2; ++rtl) {
    ui::RenderHarness harness{c.size};
    harness.engine()->addImageProvider(QString::fromLatin1(ui::CachedImageProvider::kProviderId),
                                       new ui::CachedImageProvider);
    const QUrl host = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/browser/qml/ScreenHost.qml"));
    ASSERT_TRUE(harness.load(host, {{"viewModel", QVariant::fromValue<QObject*>(&page)},
                                    {"view", QUrl(QString::fromLatin1(PhoneBrowserPage::kViewUrl))},
                                    {"rtl", rtl == 1}}))
        << harness.errors().join('\n').toStdString();
    harness.grab();
    const QImage image = harness.grab();
    EXPECT_EQ(image.size(), c.size);
    image.save((out.isEmpty() ? tmp.path() : out) +
               QStringLiteral("/phone_page_%1%2.png").arg(QString::fromLatin1(c.name), rtl ? "_rtl" : ""));
    EXPECT_EQ(page.leftNav(), c.size.width() > c.size.height() && c.size.width() >= 640);
    QQuickItem* root = harness.view()->rootObject();
    ASSERT_NE(findNamed(root, QStringLiteral("phone.bar")), nullptr);
    EXPECT_TRUE(harness.errors().isEmpty()) << harness.errors().join('\n').toStdString();
    const QStringList over = render_check::overlaps(root);
    EXPECT_TRUE(over.isEmpty()) << (rtl ? "mirrored: " : "") << over.join(QStringLiteral("; ")).toStdString();
    const QStringList off = render_check::misplacedTexts(root);
    EXPECT_TRUE(off.isEmpty()) << (rtl ? "mirrored: " : "") << off.join(QStringLiteral("; ")).toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PhonePageRenderTest,
                         ::testing::Values(RenderCase{"live_portrait", ContentSection::live, {390, 844}},
                                           RenderCase{"live_landscape", ContentSection::live, {844, 390}},
                                           RenderCase{"live_phone", ContentSection::live, {720, 1280}},
                                           RenderCase{"movies_portrait", ContentSection::movies, {390, 844}},
                                           RenderCase{"movies_phone", ContentSection::movies, {720, 1280}},
                                           RenderCase{"movies_landscape", ContentSection::movies, {1000, 640}}),
                         [](const ::testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

PhoneTap* focusedTap(PhoneBrowserPage& page) {
  for (PhoneTap* t : page.rootGroup().taps())
    if (t->hasFocus()) return t;
  return nullptr;
}

TEST(PhonePageKeysTest, TheDpadBrowsesTheDrawnPanelLayoutAndOkPlaysWithTheZapList) {
  registerPhoneBrowserQmlTypes();
  PhoneInputMode::instance().noteKey();
  ui::ViewHarness h;
  h.navigator().push(std::make_unique<ui::Route>(QStringLiteral("home")));
  auto backend = std::make_unique<FakeBackend>();
  backend->names = {QStringLiteral("News"), QStringLiteral("Sport")};
  ChannelList live;
  for (int i = 0; i < 12; ++i) {
    ChannelFields f;
    f.id = QString::number(i);
    f.name = QStringLiteral("Channel %1").arg(i);
    f.streamUrl = QStringLiteral("http://127.0.0.1:9/live/u/p/%1.ts").arg(i);
    f.groupTitle = QStringLiteral("News");
    live.append(Channel(f));
  }
  backend->listings.insert(PhoneCat::all(), std::make_shared<PhoneListListing>(live));
  PhonePagePorts ports;
  QStringList played;
  int zapSize = -1, zapIndex = -1;
  ports.play.openPlayer = [&](Channel c, QList<Channel> zap, int index) -> platform::Task<void> {
    played.append(c.name());
    zapSize = int(zap.size());
    zapIndex = index;
    co_return;
  };
  PhoneBrowserPage page(ContentSection::live, false, std::move(backend), ports,
                        PhonePageDeps{&h.navigator(), &h.focus(), &h.frames(), &h.metrics()},
                        AppLocalizations::forLanguageCode(QStringLiteral("en")));
  page.focusNode().setParent(&h.navigator().currentRoute()->focusScope());
  page.requestFocus();
  page.start();
  ASSERT_TRUE(pumpUntil([&] { return page.controller().namesLoaded && !page.controller().loading; }));

  ui::RenderHarness harness{QSize(1000, 640)};
  harness.engine()->addImageProvider(QString::fromLatin1(ui::CachedImageProvider::kProviderId), new ui::CachedImageProvider);
  const QUrl host = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/browser/qml/ScreenHost.qml"));
  ASSERT_TRUE(harness.load(host, {{"viewModel", QVariant::fromValue<QObject*>(&page)},
                                  {"view", QUrl(QString::fromLatin1(PhoneBrowserPage::kViewUrl))},
                                  {"rtl", false}}))
      << harness.errors().join('\n').toStdString();
  harness.grab();
  ASSERT_TRUE(page.leftNav());

  // Entered by keys: once drawn, the panel's selected row has the focus before any key.
  h.endFrame();
  PhoneTap* t = focusedTap(page);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->key(), QStringLiteral("phone.panel.row.0"));
  EXPECT_TRUE(t->focused());  // the ring shows in keyboard mode
  // Right from the panel: the first item of the list; Down: the card below it.
  h.tap(ui::keys::ArrowRight);
  t = focusedTap(page);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->key(), QStringLiteral("phone.live.0"));
  h.tap(ui::keys::ArrowDown);
  t = focusedTap(page);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(t->key().startsWith(QLatin1String("phone.live."))) << t->key().toStdString();
  const int row = t->key().mid(11).toInt();
  EXPECT_GT(row, 0);
  // OK plays the focused channel with the rows shown as the zap list.
  h.tap(ui::keys::Enter);
  ASSERT_TRUE(pumpUntil([&] { return !played.isEmpty(); }));
  EXPECT_EQ(played, QStringList{QStringLiteral("Channel %1").arg(row)});
  EXPECT_EQ(zapSize, 12);
  EXPECT_EQ(zapIndex, row);
  // Left from the list's first column returns to the selected row.
  h.tap(ui::keys::ArrowLeft);
  t = focusedTap(page);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->key().startsWith(QLatin1String("phone.panel."))) << t->key().toStdString();
  // Right from a lower panel row: the first visible item of the list, not the one beside it.
  h.tap(ui::keys::ArrowDown);
  h.tap(ui::keys::ArrowDown);
  t = focusedTap(page);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(t->key().startsWith(QLatin1String("phone.panel.row."))) << t->key().toStdString();
  EXPECT_NE(t->key(), QStringLiteral("phone.panel.row.0"));
  h.tap(ui::keys::ArrowRight);
  t = focusedTap(page);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->key(), QStringLiteral("phone.live.0"));
  EXPECT_TRUE(harness.errors().isEmpty()) << harness.errors().join('\n').toStdString();
}

// Portrait: the search field and the chips are built once, in the shown list's header, and
// the D-pad only ever lands on elements on screen, from the first item up to the search box.
TEST(PhonePageKeysTest, InPortraitTheDpadLandsOnlyOnTheShownHeaderAndList) {
  registerPhoneBrowserQmlTypes();
  PhoneInputMode::instance().noteKey();
  ui::ViewHarness h;
  h.navigator().push(std::make_unique<ui::Route>(QStringLiteral("home")));
  auto backend = std::make_unique<FakeBackend>();
  backend->names = {QStringLiteral("News"), QStringLiteral("Sport")};
  ChannelList live;
  for (int i = 0; i < 12; ++i)
    live.append(phone_test::item(QString::number(i), QStringLiteral("Channel %1").arg(i), QStringLiteral("News"),
                                 QStringLiteral("live")));
  backend->listings.insert(PhoneCat::all(), std::make_shared<PhoneListListing>(live));
  PhonePagePorts ports;
  ports.textScale = [] { return 1.0; };
  PhoneBrowserPage page(ContentSection::live, false, std::move(backend), ports,
                        PhonePageDeps{&h.navigator(), &h.focus(), &h.frames(), &h.metrics()},
                        AppLocalizations::forLanguageCode(QStringLiteral("en")));
  page.focusNode().setParent(&h.navigator().currentRoute()->focusScope());
  page.requestFocus();
  page.start();
  ASSERT_TRUE(pumpUntil([&] { return page.controller().namesLoaded && !page.controller().loading; }));

  ui::RenderHarness harness{QSize(390, 844)};
  harness.engine()->addImageProvider(QString::fromLatin1(ui::CachedImageProvider::kProviderId), new ui::CachedImageProvider);
  const QUrl host = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/browser/qml/ScreenHost.qml"));
  ASSERT_TRUE(harness.load(host, {{"viewModel", QVariant::fromValue<QObject*>(&page)},
                                  {"view", QUrl(QString::fromLatin1(PhoneBrowserPage::kViewUrl))},
                                  {"rtl", false}}))
      << harness.errors().join('\n').toStdString();
  harness.grab();
  ASSERT_FALSE(page.leftNav());
  int searchBoxes = 0;
  for (PhoneTap* t : page.rootGroup().taps())
    if (t->key() == QLatin1String("phone.search")) ++searchBoxes;
  EXPECT_EQ(searchBoxes, 1);

  // Entered by keys: once the list is drawn its first item has the focus, before any key.
  h.endFrame();
  PhoneTap* t = focusedTap(page);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->key(), QStringLiteral("phone.live.0"));
  // Up through the header to the search box: every stop is on screen, and it gets there.
  QStringList path;
  for (int i = 0; i < 4 && t && t->key() != QLatin1String("phone.search"); ++i) {
    h.tap(ui::keys::ArrowUp);
    harness.grab();
    t = focusedTap(page);
    ASSERT_NE(t, nullptr);
    path << t->key();
    EXPECT_TRUE(t->sceneRect().has_value()) << t->key().toStdString();
  }
  EXPECT_EQ(path.isEmpty() ? QString() : path.last(), QStringLiteral("phone.search")) << path.join(' ').toStdString();
  EXPECT_TRUE(harness.errors().isEmpty()) << harness.errors().join('\n').toStdString();
}

// The header's search field sits inside the screen with equal gaps in every list the header
// scrolls with (posters, master-search results), in both directions.
TEST(PhonePageRenderTest, InPortraitTheSearchFieldFitsInEveryList) {
  registerPhoneBrowserQmlTypes();
  ui::ViewHarness h;
  h.navigator().push(std::make_unique<ui::Route>(QStringLiteral("home")));
  auto backend = std::make_unique<FakeBackend>();
  backend->names = {QStringLiteral("Action"), QStringLiteral("Drama")};
  ChannelList movies;
  for (int i = 0; i < 12; ++i)
    movies.append(phone_test::item(QString::number(i), QStringLiteral("Hit %1").arg(i), QStringLiteral("Action"),
                                   QStringLiteral("movie")));
  backend->listings.insert(PhoneCat::all(), std::make_shared<PhoneListListing>(movies));
  backend->fetch = [movies](QString, int offset, int, MasterSearchController::StaleTest)
      -> platform::Task<std::optional<MasterPageResult>> {
    MasterPageResult r;
    if (offset == 0)
      for (int i = 0; i < 5; ++i) r.hits << MasterHit{movies.at(i), QStringLiteral("Action"), i};
    r.total = r.hits.size();
    r.nextOffset = offset + int(r.hits.size());
    co_return r;
  };
  PhonePagePorts ports;
  ports.textScale = [] { return 1.0; };
  PhoneBrowserPage page(ContentSection::movies, false, std::move(backend), ports,
                        PhonePageDeps{&h.navigator(), &h.focus(), &h.frames(), &h.metrics()},
                        AppLocalizations::forLanguageCode(QStringLiteral("en")));
  page.focusNode().setParent(&h.navigator().currentRoute()->focusScope());
  page.start();
  ASSERT_TRUE(pumpUntil([&] { return page.controller().namesLoaded && !page.controller().loading; }));

  const QSize size(390, 844);
  for (const bool results : {false, true}) {
    if (results) {
      page.searchField().fieldEdited(QStringLiteral("hit"));
      ASSERT_TRUE(pumpUntil([&] {
        h.advance(50);
        auto* r = qobject_cast<PhoneResults*>(page.resultsObject());
        return page.controller().masterActive() && r && r->state() == QLatin1String("list");
      }));
    }
    for (int rtl = 0; rtl < 2; ++rtl) {
      SCOPED_TRACE(std::string(results ? "results" : "posters") + (rtl ? " rtl" : " ltr"));
      ui::RenderHarness harness{size};
      harness.engine()->addImageProvider(QString::fromLatin1(ui::CachedImageProvider::kProviderId),
                                         new ui::CachedImageProvider);
      const QUrl host = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/browser/qml/ScreenHost.qml"));
      ASSERT_TRUE(harness.load(host, {{"viewModel", QVariant::fromValue<QObject*>(&page)},
                                      {"view", QUrl(QString::fromLatin1(PhoneBrowserPage::kViewUrl))},
                                      {"rtl", rtl == 1}}))
          << harness.errors().join('\n').toStdString();
      harness.grab();
      harness.grab();
      PhoneTap* search = nullptr;
      for (PhoneTap* t : page.rootGroup().taps())
        if (t->key() == QLatin1String("phone.search")) search = t;
      ASSERT_NE(search, nullptr);
      const std::optional<QRectF> r = search->sceneRect();
      ASSERT_TRUE(r.has_value());
      EXPECT_GE(r->left(), 0);
      EXPECT_LE(r->right(), size.width());
      EXPECT_NEAR(r->left(), size.width() - r->right(), 1.0) << r->left() << " " << r->right();
      EXPECT_TRUE(harness.errors().isEmpty()) << harness.errors().join('\n').toStdString();
    }
  }
}

// A movies page in a 720×1280 window, entered by keys: the page, its backend and the view.
struct PhoneMoviesRig {
  explicit PhoneMoviesRig(std::function<void(FakeBackend&)> setup = {}) {
    registerPhoneBrowserQmlTypes();
    PhoneInputMode::instance().noteKey();
    h.navigator().push(std::make_unique<ui::Route>(QStringLiteral("home")));
    auto b = std::make_unique<FakeBackend>();
    backend = b.get();
    backend->names = {QStringLiteral("Action"), QStringLiteral("Drama")};
    for (int i = 0; i < 12; ++i)
      movies.append(phone_test::item(QString::number(i), QStringLiteral("Hit %1").arg(i), QStringLiteral("Action"),
                                     QStringLiteral("movie")));
    backend->listings.insert(PhoneCat::category(QStringLiteral("Action")), std::make_shared<PhoneListListing>(movies));
    backend->fetch = [this](QString query, int offset, int, MasterSearchController::StaleTest)
        -> platform::Task<std::optional<MasterPageResult>> {
      queries << query;
      // A query with an "x" finds nothing; any other finds as many films as it has letters.
      MasterPageResult r;
      if (offset == 0 && !query.contains(QLatin1Char('x')))
        for (int i = 0; i < std::min<int>(int(query.size()), int(movies.size())); ++i)
          r.hits << MasterHit{movies.at(i), QStringLiteral("Action"), i};
      r.total = r.hits.size();
      r.nextOffset = offset + int(r.hits.size());
      co_return r;
    };
    if (setup) setup(*backend);
    PhonePagePorts ports;
    ports.textScale = [] { return 1.0; };
    ports.play.openPlayer = [this](Channel c, QList<Channel>, int) -> platform::Task<void> {
      played.append(c.name());
      co_return;
    };
    page = std::make_unique<PhoneBrowserPage>(ContentSection::movies, false, std::move(b), ports,
                                              PhonePageDeps{&h.navigator(), &h.focus(), &h.frames(), &h.metrics()},
                                              AppLocalizations::forLanguageCode(QStringLiteral("en")));
    page->focusNode().setParent(&h.navigator().currentRoute()->focusScope());
    page->requestFocus();
    page->start();
    harness.engine()->addImageProvider(QString::fromLatin1(ui::CachedImageProvider::kProviderId),
                                       new ui::CachedImageProvider);
    const QUrl host = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/browser/qml/ScreenHost.qml"));
    loaded = harness.load(host, {{"viewModel", QVariant::fromValue<QObject*>(page.get())},
                                 {"view", QUrl(QString::fromLatin1(PhoneBrowserPage::kViewUrl))},
                                 {"rtl", false}});
  }
  // Draws and ends `n` frames; views released meanwhile are deleted, as the event loop does.
  void frames(int n = 1) {
    for (int i = 0; i < n; ++i) {
      harness.grab();
      h.endFrame();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  ui::ViewHarness h;
  FakeBackend* backend = nullptr;
  ChannelList movies;
  QStringList queries;
  QStringList played;
  std::unique_ptr<PhoneBrowserPage> page;
  ui::RenderHarness harness{QSize(720, 1280)};
  bool loaded = false;
};

// Entered by keys, the first poster takes the focus once the posters are drawn: not its heart
// (whose touch target stood above the poster's top), also after a busy screen's button held
// the focus, and however many frames the first listing takes. OK then plays that film.
TEST(PhonePageKeysTest, EnteredByKeysTheFirstPosterHasTheFocusAndOkPlaysIt) {
  struct Case {
    const char* name;
    bool busyFirst;
    int framesBeforeListing;
  };
  for (const Case& c : {Case{"listing at once", false, 0}, Case{"slow listing", false, 2 * PhoneBrowserPage::kKeyEntryFrames},
                        Case{"busy first", true, 4}}) {
    SCOPED_TRACE(c.name);
    auto gate = std::make_shared<AsyncEvent>();
    PhoneMoviesRig rig([&](FakeBackend& b) {
      b.listingGates.insert(PhoneCat::category(QStringLiteral("Action")), gate);
      if (c.busyFirst) b.state = PhoneSectionState{PhoneLoadKind::busy, std::nullopt, ContentSection::live};
    });
    ASSERT_TRUE(rig.loaded) << rig.harness.errors().join('\n').toStdString();
    rig.frames(3);
    if (c.busyFirst) {
      ASSERT_EQ(rig.page->viewName(), QStringLiteral("busy"));
      ASSERT_NE(focusedTap(*rig.page), nullptr);  // the message's button
      rig.backend->state = PhoneSectionState::ready();
      rig.backend->notifyChanged();
    }
    ASSERT_TRUE(pumpUntil([&] { return rig.page->controller().namesLoaded && rig.page->controller().loading; }));
    rig.frames(c.framesBeforeListing);
    gate->set();
    ASSERT_TRUE(pumpUntil([&] { return !rig.page->controller().loading; }));
    rig.frames(3);
    PhoneTap* t = focusedTap(*rig.page);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->key(), QStringLiteral("phone.poster.0"));
    EXPECT_EQ(rig.page->focusKey(), QStringLiteral("phone.poster.0"));
    rig.h.tap(ui::keys::Enter);
    ASSERT_TRUE(pumpUntil([&] { return !rig.played.isEmpty(); }));
    EXPECT_EQ(rig.played, QStringList{QStringLiteral("Hit 0")});
    EXPECT_TRUE(rig.backend->favourites.isEmpty());
    EXPECT_TRUE(rig.harness.errors().isEmpty()) << rig.harness.errors().join('\n').toStdString();
  }
}

// Typing into the field with real keys: the first letter swaps the posters for the hint, which
// rebuilds the list's header and the field's view in it; the next letters still reach the field.
TEST(PhonePageKeysTest, EveryTypedLetterReachesTheFieldWhenTheFirstOneChangesTheList) {
  PhoneMoviesRig rig;
  ASSERT_TRUE(rig.loaded) << rig.harness.errors().join('\n').toStdString();
  ASSERT_TRUE(pumpUntil([&] { return rig.page->controller().namesLoaded && !rig.page->controller().loading; }));
  rig.frames(3);
  rig.page->focusSearchField();
  rig.frames(2);
  ASSERT_TRUE(rig.page->searchField().editing());
  QTest::keyClick(rig.harness.view(), Qt::Key_A);
  rig.frames(2);
  ASSERT_EQ(rig.page->searchTextValue(), QStringLiteral("a"));
  ASSERT_EQ(qobject_cast<PhoneContent*>(rig.page->contentObject())->mode(), QStringLiteral("hint"));
  QTest::keyClick(rig.harness.view(), Qt::Key_C);
  rig.frames(2);
  EXPECT_EQ(rig.page->searchTextValue(), QStringLiteral("ac"));
  ASSERT_TRUE(pumpUntil([&] {
    rig.h.advance(50);
    return rig.page->searchHits() > 0;
  }));
  EXPECT_EQ(rig.queries.value(0), QStringLiteral("ac"));
  EXPECT_EQ(rig.page->focusKey(), QStringLiteral("search-typing"));
  EXPECT_TRUE(rig.harness.errors().isEmpty()) << rig.harness.errors().join('\n').toStdString();
}

// Entered by keys, the first poster keeps the focus through every rebuild of the page that
// follows (new data for the section, with or without a preparing screen between, whose rows
// come back a while later): the poster drawn again takes it back, the page says it is still
// settling until then, and OK plays that film.
TEST(PhonePageKeysTest, TheFirstPosterKeepsTheFocusThroughTheRebuildsThatFollowTheEntry) {
  struct Case {
    const char* name;
    bool preparingBetween;
  };
  for (const Case& c : {Case{"new data", false}, Case{"a preparing screen between", true}}) {
    SCOPED_TRACE(c.name);
    auto listing = std::make_shared<phone_test::PagedListing>(40, /*hold=*/true);
    PhoneMoviesRig rig([&](FakeBackend& b) { b.listings.insert(PhoneCat::category(QStringLiteral("Action")), listing); });
    ASSERT_TRUE(rig.loaded) << rig.harness.errors().join('\n').toStdString();
    const auto releaseReads = [&] {
      for (const auto& gate : listing->gates) gate->set();
    };
    ASSERT_TRUE(pumpUntil([&] {
      rig.frames(1);
      releaseReads();
      return focusedTap(*rig.page) != nullptr;
    }));
    rig.frames(3);
    ASSERT_EQ(rig.page->focusKey(), QStringLiteral("phone.poster.0"));
    EXPECT_FALSE(rig.page->settling());

    // The section's data changes: the names and the listing are read again and its rows
    // stand as placeholders until their page comes.
    listing = std::make_shared<phone_test::PagedListing>(40, /*hold=*/true);
    rig.backend->listings.insert(PhoneCat::category(QStringLiteral("Action")), listing);
    rig.backend->token.a += 1;
    if (c.preparingBetween) {
      rig.backend->state = PhoneSectionState{PhoneLoadKind::preparing, std::nullopt, std::nullopt};
      rig.backend->notifyChanged();
      rig.frames(3);
      ASSERT_EQ(rig.page->viewName(), QStringLiteral("loading"));
      rig.backend->state = PhoneSectionState::ready();
    }
    rig.backend->notifyChanged();
    ASSERT_TRUE(pumpUntil([&] {
      rig.frames(1);
      return !listing->gates.isEmpty();
    }));
    rig.frames(3);
    EXPECT_NE(rig.page->focusKey(), QStringLiteral("phone.poster.0"));  // its view went with its row
    EXPECT_TRUE(rig.page->settling());
    releaseReads();
    ASSERT_TRUE(pumpUntil([&] {
      rig.frames(1);
      return !rig.page->settling();
    }));
    EXPECT_EQ(rig.page->focusKey(), QStringLiteral("phone.poster.0"));
    rig.h.tap(ui::keys::Enter);
    ASSERT_TRUE(pumpUntil([&] { return !rig.played.isEmpty(); }));
    EXPECT_EQ(rig.played, QStringList{QStringLiteral("Row 0")});
    EXPECT_TRUE(rig.harness.errors().isEmpty()) << rig.harness.errors().join('\n').toStdString();
  }
}

// Down from any chip lands on a poster, the item's own target, never on a heart: also from a
// chip above an empty column of a short category, where a poster's heart (at its top corner)
// is nearer than any poster's middle. Up goes back to the chip.
TEST(PhonePageKeysTest, DownFromAnyChipLandsOnAPosterNotItsHeart) {
  PhoneMoviesRig rig([](FakeBackend& b) {
    b.names = {QStringLiteral("Action"), QStringLiteral("Drama"), QStringLiteral("Comedy"), QStringLiteral("Horror")};
    ChannelList two;
    for (int i = 0; i < 2; ++i)
      two.append(phone_test::item(QString::number(i), QStringLiteral("Hit %1").arg(i), QStringLiteral("Action"),
                                  QStringLiteral("movie")));
    b.listings.insert(PhoneCat::category(QStringLiteral("Action")), std::make_shared<PhoneListListing>(two));
  });
  ASSERT_TRUE(rig.loaded) << rig.harness.errors().join('\n').toStdString();
  ASSERT_TRUE(pumpUntil([&] {
    rig.frames(1);
    return rig.page->controller().namesLoaded && !rig.page->controller().loading && focusedTap(*rig.page) != nullptr;
  }));
  rig.frames(3);
  const double width = rig.harness.view()->width();
  int tried = 0;
  for (PhoneTap* chip : rig.page->rootGroup().taps()) {
    if (!chip->key().startsWith(QLatin1String("phone.chip"))) continue;
    const std::optional<QRectF> rect = chip->sceneRect();
    if (!rect || rect->left() < 0 || rect->right() > width) continue;  // scrolled out of the screen
    SCOPED_TRACE(chip->key().toStdString());
    ++tried;
    ASSERT_TRUE(chip->requestFocus());
    rig.frames(1);
    ASSERT_EQ(rig.page->focusKey(), chip->key());
    rig.h.tap(ui::keys::ArrowDown);
    rig.frames(2);
    EXPECT_TRUE(rig.page->focusKey().startsWith(QLatin1String("phone.poster."))) << rig.page->focusKey().toStdString();
    rig.h.tap(ui::keys::ArrowUp);
    rig.frames(2);
    EXPECT_EQ(rig.page->focusKey(), chip->key());
  }
  EXPECT_GE(tried, 3);
  EXPECT_TRUE(rig.harness.errors().isEmpty()) << rig.harness.errors().join('\n').toStdString();
}

// During a search of all movies no chip is selected, and Down from the field enters the chip
// row at its start (the category shown before the search leads it); OK there ends the search.
// Without a search Down lands on the selected chip.
TEST(PhonePageKeysTest, DownFromTheFieldEntersTheChipRowAtItsStartAndNoChipIsSelectedDuringASearch) {
  PhoneMoviesRig rig([](FakeBackend& b) {
    b.names = {QStringLiteral("Action"), QStringLiteral("Drama"), QStringLiteral("Comedy"), QStringLiteral("Horror")};
  });
  ASSERT_TRUE(rig.loaded) << rig.harness.errors().join('\n').toStdString();
  ASSERT_TRUE(pumpUntil([&] { return rig.page->controller().namesLoaded && !rig.page->controller().loading; }));
  rig.frames(3);
  const auto selectedChips = [&] {
    QStringList out;
    for (PhoneTap* t : rig.page->rootGroup().taps())
      if (t->selected() && t->key().startsWith(QLatin1String("phone.chip."))) out << t->key();
    return out;
  };
  ASSERT_EQ(selectedChips(), QStringList{QStringLiteral("phone.chip.0")}) << rig.page->chipSelectedIndex();
  rig.page->focusSearchField();
  rig.frames(2);
  QTest::keyClick(rig.harness.view(), Qt::Key_A);
  QTest::keyClick(rig.harness.view(), Qt::Key_C);
  ASSERT_TRUE(pumpUntil([&] {
    rig.h.advance(50);
    rig.frames(1);
    return rig.page->searchHits() > 0;
  }));
  rig.frames(2);
  EXPECT_EQ(rig.page->chipSelectedIndex(), -1);
  EXPECT_TRUE(selectedChips().isEmpty());
  // Down ends the typing and lands on the row's first chip, the category shown before.
  rig.h.tap(ui::keys::ArrowDown);
  rig.frames(2);
  EXPECT_EQ(rig.page->focusKey(), QStringLiteral("phone.chip.0"));
  // Down again: the first result; Up goes back to the chip.
  rig.h.tap(ui::keys::ArrowDown);
  rig.frames(2);
  EXPECT_EQ(rig.page->focusKey(), QStringLiteral("phone.result.0"));
  rig.h.tap(ui::keys::ArrowUp);
  rig.frames(2);
  EXPECT_EQ(rig.page->focusKey(), QStringLiteral("phone.chip.0"));
  rig.h.tap(ui::keys::Enter);
  ASSERT_TRUE(pumpUntil([&] {
    rig.frames(1);
    return !rig.page->controller().searchActive() && !rig.page->controller().loading;
  }));
  rig.frames(2);
  EXPECT_EQ(rig.page->searchTextValue(), QString());
  EXPECT_EQ(rig.page->controller().selected, PhoneCat::category(QStringLiteral("Action")));
  EXPECT_EQ(selectedChips(), QStringList{QStringLiteral("phone.chip.0")});
  // Without a search: Down from the field lands on the selected chip.
  rig.page->controller().select(PhoneCat::recent());
  ASSERT_TRUE(pumpUntil([&] {
    rig.frames(1);
    return !rig.page->controller().loading;
  }));
  rig.frames(2);
  const int recent = rig.page->chipSelectedIndex();
  ASSERT_GT(recent, 0);
  ASSERT_TRUE(rig.page->searchField().requestFocus());
  rig.frames(1);
  rig.h.tap(ui::keys::ArrowDown);
  rig.frames(2);
  EXPECT_EQ(rig.page->focusKey(), QStringLiteral("phone.chip.%1").arg(recent));
  EXPECT_TRUE(rig.harness.errors().isEmpty()) << rig.harness.errors().join('\n').toStdString();
}

// A search is lengthened, shortened and corrected with real keys at any time: while its
// first results show, when they change, when they go empty and after the field was emptied.
// Every letter and BackSpace reaches the field, the search follows the text, and the focus
// stays in the typing field.
TEST(PhonePageKeysTest, ASearchTakesEveryKeyWhileItsResultsComeAndGo) {
  PhoneMoviesRig rig;
  ASSERT_TRUE(rig.loaded) << rig.harness.errors().join('\n').toStdString();
  ASSERT_TRUE(pumpUntil([&] { return rig.page->controller().namesLoaded && !rig.page->controller().loading; }));
  rig.frames(3);
  rig.page->focusSearchField();
  rig.frames(2);
  ASSERT_TRUE(rig.page->searchField().editing());
  auto* results = qobject_cast<PhoneResults*>(rig.page->resultsObject());
  ASSERT_NE(results, nullptr);
  struct Step {
    const char* name;
    Qt::Key key;
    const char* text;
    int hits;  // -1: no search runs (fewer than two letters)
  };
  const Step steps[] = {
      {"first letter: the hint", Qt::Key_A, "a", -1},
      {"second letter: the first results", Qt::Key_C, "ac", 2},
      {"lengthened while results show", Qt::Key_T, "act", 3},
      {"shortened", Qt::Key_Backspace, "ac", 2},
      {"corrected", Qt::Key_E, "ace", 3},
      {"results go empty", Qt::Key_X, "acex", 0},
      {"typed on with no results", Qt::Key_X, "acexx", 0},
      {"back from no results", Qt::Key_Backspace, "acex", 0},
      {"results come back", Qt::Key_Backspace, "ace", 3},
      {"down to one letter", Qt::Key_Backspace, "ac", 2},
      {"", Qt::Key_Backspace, "a", -1},
      {"search cleared", Qt::Key_Backspace, "", -1},
      {"typed again after the clear", Qt::Key_D, "d", -1},
      {"a new search", Qt::Key_R, "dr", 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name[0] ? step.name : step.text);
    QTest::keyClick(rig.harness.view(), step.key);
    rig.frames(2);
    ASSERT_EQ(rig.page->searchTextValue(), QString::fromLatin1(step.text));
    if (step.hits >= 0) {
      ASSERT_TRUE(pumpUntil([&] {
        rig.h.advance(50);
        rig.frames(1);
        return rig.queries.value(rig.queries.size() - 1) == QString::fromLatin1(step.text) &&
               !rig.page->controller().master().loading() && results->state() != u"none";
      }));
      EXPECT_EQ(rig.page->searchHits(), step.hits);
      EXPECT_EQ(results->state(), step.hits > 0 ? QStringLiteral("list") : QStringLiteral("hint"));
    } else {
      EXPECT_EQ(rig.page->searchHits(), 0);
    }
    rig.frames(2);
    EXPECT_EQ(rig.page->focusKey(), QStringLiteral("search-typing"));
  }
  EXPECT_TRUE(rig.harness.errors().isEmpty()) << rig.harness.errors().join('\n').toStdString();
}

// A press and release at `at` in the window, by mouse or by touch.
void pressAt(ui::RenderHarness& harness, ui::ViewHarness& h, QPointF at, bool touch) {
  static QPointingDevice* device = QTest::createTouchDevice();
  const QPoint p = at.toPoint();
  if (touch) {
    QTest::touchEvent(harness.view(), device).press(0, p, harness.view());
    h.advance(0);
    QTest::touchEvent(harness.view(), device).release(0, p, harness.view());
  } else {
    QTest::mousePress(harness.view(), Qt::LeftButton, {}, p);
    h.advance(0);
    QTest::mouseRelease(harness.view(), Qt::LeftButton, {}, p);
  }
  h.advance(0);
  QCoreApplication::processEvents();
}

QQuickItem* findShown(QQuickItem* root, const QString& name) {
  if (!root || !root->isVisible()) return nullptr;
  if (root->objectName() == name && root->width() > 0) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* found = findShown(child, name)) return found;
  return nullptr;
}

QPointF centreOf(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); }

// The controls inside the search box's own touch area answer a tap and a click: the × empties
// the field, the typed text and the search icon (only drawn) start typing.
TEST(PhonePageTouchTest, TheControlsInsideTheSearchBoxAnswerATapAndAClick) {
  for (const bool touch : {false, true}) {
    SCOPED_TRACE(touch ? "tap" : "click");
    PhoneMoviesRig rig;
    ASSERT_TRUE(rig.loaded) << rig.harness.errors().join('\n').toStdString();
    ASSERT_TRUE(pumpUntil([&] { return rig.page->controller().namesLoaded && !rig.page->controller().loading; }));
    rig.frames(3);
    QQuickItem* root = rig.harness.view()->rootObject();
    for (const char* part : {"searchInput", "searchPrefix"}) {
      SCOPED_TRACE(part);
      rig.page->searchField().fieldEdited(QStringLiteral("ac"));
      rig.frames(2);
      ASSERT_EQ(rig.page->searchTextValue(), QStringLiteral("ac"));
      ASSERT_FALSE(rig.page->searchField().editing());
      QQuickItem* clear = findShown(root, QStringLiteral("searchClear"));
      ASSERT_NE(clear, nullptr);
      pressAt(rig.harness, rig.h, centreOf(clear), touch);
      rig.frames(2);
      EXPECT_EQ(rig.page->searchTextValue(), QString());
      QQuickItem* target = findShown(root, QString::fromLatin1(part));
      ASSERT_NE(target, nullptr);
      pressAt(rig.harness, rig.h, centreOf(target), touch);
      rig.frames(2);
      EXPECT_TRUE(rig.page->searchField().editing());
      rig.page->searchField().endEdit();
      rig.frames(2);
    }
    EXPECT_TRUE(rig.harness.errors().isEmpty()) << rig.harness.errors().join('\n').toStdString();
  }
}

// Arabic result titles take their natural line height: their letters, taller and lower than
// the Latin font's, stay inside the title's lines instead of touching the caption below.
TEST(PhonePageRenderTest, ArabicResultTitlesKeepTheirLettersInsideTheirLines) {
  PhoneMoviesRig rig;
  ASSERT_TRUE(rig.loaded) << rig.harness.errors().join('\n').toStdString();
  ASSERT_TRUE(pumpUntil([&] { return rig.page->controller().namesLoaded && !rig.page->controller().loading; }));
  for (int i = 0; i < int(rig.movies.size()); ++i)
    rig.movies[i] = phone_test::item(QString::number(i), QStringLiteral("فيلم الليل الطويل جداً %1").arg(i),
                                     QStringLiteral("Action"), QStringLiteral("movie"));
  rig.page->searchField().fieldEdited(QStringLiteral("abc"));
  QQuickItem* root = rig.harness.view()->rootObject();
  ASSERT_TRUE(pumpUntil([&] {
    rig.h.advance(50);
    rig.frames();
    return findShown(root, QStringLiteral("phoneResultTitle")) != nullptr;
  }));
  rig.frames(2);
  const QImage image = rig.harness.grab().convertToFormat(QImage::Format_RGB32);
  int titles = 0;
  const std::function<void(QQuickItem*)> check = [&](QQuickItem* item) {
    if (!item->isVisible()) return;
    if (item->objectName() == u"phoneResultTitle") {
      ++titles;
      // The title is white, the caption under it a muted lilac: no white below the title.
      const QRect box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toRect();
      int spilled = 0;
      for (int y = box.bottom() + 1; y <= box.bottom() + 4 && y < image.height(); ++y)
        for (int x = std::max(0, box.left()); x <= box.right() && x < image.width(); ++x) {
          const QRgb p = image.pixel(x, y);
          if (qRed(p) > 210 && qGreen(p) > 210 && qBlue(p) > 210) ++spilled;
        }
      EXPECT_EQ(spilled, 0) << item->property("text").toString().toStdString();
    }
    for (QQuickItem* child : item->childItems()) check(child);
  };
  check(root);
  EXPECT_GE(titles, 2);
  EXPECT_TRUE(rig.harness.errors().isEmpty()) << rig.harness.errors().join('\n').toStdString();
}

// Every element on the screen answers a tap and a click at its centre (a poster plays, a chip
// selects, …): nothing inside it or drawn over it takes the press instead. The search box
// starts typing.
TEST(PhonePageTouchTest, EveryShownElementAnswersATapAndAClick) {
  for (const bool touch : {false, true}) {
    SCOPED_TRACE(touch ? "tap" : "click");
    PhoneMoviesRig rig;
    ASSERT_TRUE(rig.loaded) << rig.harness.errors().join('\n').toStdString();
    ASSERT_TRUE(pumpUntil([&] { return rig.page->controller().namesLoaded && !rig.page->controller().loading; }));
    rig.frames(3);
    const QRectF window(QPointF(0, 0), QSizeF(rig.harness.view()->size()));
    QStringList keys;
    for (PhoneTap* t : rig.page->rootGroup().taps()) {
      const std::optional<QRectF> r = t->sceneRect();
      if (r && window.contains(*r) && t->item() && t->item()->isVisible()) keys << t->key();
    }
    ASSERT_GE(keys.size(), 5) << keys.join(' ').toStdString();
    int tried = 0;
    for (const QString& key : keys) {
      SCOPED_TRACE(key.toStdString());
      PhoneTap* tap = nullptr;
      for (PhoneTap* t : rig.page->rootGroup().taps())
        if (t->key() == key && t->sceneRect() && window.contains(*t->sceneRect())) tap = t;
      if (!tap) continue;  // an earlier tap rebuilt the list without it
      ++tried;
      QSignalSpy tapped(tap, &PhoneTap::tapped);
      const bool search = key == QLatin1String("phone.search");
      pressAt(rig.harness, rig.h, tap->sceneRect()->center(), touch);
      if (search) {
        EXPECT_TRUE(rig.page->searchField().editing());
        rig.page->searchField().endEdit();
      } else {
        EXPECT_EQ(tapped.count(), 1);
      }
      rig.frames(2);
    }
    EXPECT_GE(tried, 5);
    EXPECT_TRUE(rig.harness.errors().isEmpty()) << rig.harness.errors().join('\n').toStdString();
  }
}

}  // namespace
}  // namespace ombrix
