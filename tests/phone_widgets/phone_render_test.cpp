// The phone browser's content, chips, panel and rail drawn at phone sizes (portrait,
// landscape and the phone form's 720×1280, left to right and mirrored; PNGs under
// OMBRIX_RENDER_OUT; no control or text over another) and driven by
// synthetic touches: a tap on a live row plays it with the rows shown as the zap list, a
// held row opens its options, a heart toggles the favourite, a chip or panel row selects its
// category, a rail button switches section, and the focus ring stays off under touch.
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <set>

#include "screens/phone_browser/phone_content.h"
#include "ui/engine/render_harness.h"
#include "ui/engine/view_harness.h"
#include "ui/kit/motion_policy.h"
#include "support/overlap_check.h"
#include "support/text_ink_check.h"
#include "support/task_outcome.h"
#include "widgets/phone_browser/phone_category_sheet.h"
#include "widgets/phone_browser/phone_tap.h"

namespace ombrix {
namespace {

// The name doubles as the id, and the fake catalogue looks up favourites and hidden items by name,
// so each list must keep its names unique.
Channel phoneRenderItem(const QString& name, const QString& type, const QString& group,
                        std::optional<QString> programme = std::nullopt) {
  ChannelFields f;
  f.id = name;
  f.name = name;
  f.streamUrl = QStringLiteral("http://127.0.0.1:9/") + QString::number(qHash(name));
  f.type = type;
  f.groupTitle = group;
  f.tvgProgram = std::move(programme);
  return Channel(std::move(f));
}

// A section's items and what the actions did with them.
struct FakePhoneCatalog {
  ContentSection section = ContentSection::live;
  ChannelList items;
  std::set<QString> favourites;
  std::set<QString> hidden;
  // The default lies beyond any list used here, so everything counts as read. With 10 and 24
  // movies, items 10 to 23 are counted but come back as nullopt.
  int unloadedFrom = 1 << 30;  // items from here on have no page yet
  // Set after the content is built, since the content itself needs source() first. While null,
  // unread items simply stay unread.
  PhoneContent* loadsAtOnce = nullptr;  // asking for an unread item reads its page at once
  QList<std::pair<Channel, int>> played;  // item, zap index
  // Starts at -1 so that a play with an empty zap list can be told from no play at all.
  qsizetype lastZapSize = -1;
  QList<Channel> optionsAsked;
  QList<Channel> toggled;

  // The callbacks hold a pointer to this catalogue, so it must outlive the content built from
  // them. The tests declare the catalogue first for that reason.
  PhoneContentSource source() {
    PhoneContentSource s;
    s.section = [this] { return section; };
    s.namesLoaded = [] { return true; };
    s.masterActive = [] { return false; };
    s.categoryLocked = [] { return false; };
    s.loading = [] { return false; };
    s.query = [] { return QString(); };
    // Counts unread items too, so the view lays out cells for which itemAt still has nothing.
    s.count = [this] { return int(items.size()); };
    s.itemAt = [this](int i) -> std::optional<Channel> {
      if (i >= unloadedFrom && loadsAtOnce) {
        // The page is read at once; the listing changes while the cell is still asking.
        unloadedFrom = 1 << 30;
        // The limit is lifted before the revision changes, so an itemAt call made from within the
        // bump takes the ordinary path and cannot bump again. The asking cell still gets nullopt
        // and has to read once more.
        loadsAtOnce->bumpRevision();
        return std::nullopt;
      }
      if (i < 0 || i >= items.size() || i >= unloadedFrom) return std::nullopt;
      return items[i];
    };
    // Only the live section offers its whole list in memory; for movies the content has to go
    // through count and itemAt.
    s.memoryList = [this]() -> const ChannelList* { return section == ContentSection::live ? &items : nullptr; };
    s.selectedCategory = [] { return std::optional<QString>(); };
    s.favouritesSelected = [] { return false; };
    s.isFavourite = [this](const Channel& c) { return favourites.count(c.name()) > 0; };
    // Gives a progress of 0.4 to movies 0, 8 and 16, whose names share this beginning, so the grid
    // shows posters with and without progress.
    s.progressOf = [](const Channel& c) -> std::optional<double> {
      return c.name().startsWith(QLatin1String("The Long")) ? std::optional<double>(0.4) : std::nullopt;
    };
    s.toggleFavourite = [this](Channel c) -> platform::Task<void> {
      toggled << c;
      // erase returns how many entries it removed: 1 means the item was a favourite and is now
      // cleared, 0 means it was not and is inserted.
      if (!favourites.erase(c.name())) favourites.insert(c.name());
      co_return;
    };
    return s;
  }
  // Each action records its call and finishes without doing anything else, so the tests read the
  // effect of a touch from the lists above.
  PhoneContentActions actions() {
    PhoneContentActions a;
    a.l10n = [] { return AppLocalizations::forLanguageCode("en"); };
    a.isShown = [] { return true; };
    a.isHidden = [this](const Channel& c) { return hidden.count(c.name()) > 0; };
    a.play = [this](Channel c, ChannelList zap, int index) -> platform::Task<void> {
      played << std::make_pair(c, index);
      lastZapSize = zap.size();
      co_return;
    };
    // Shares the list with play; the index -1 marks an entry that came through openSeries and has
    // no place in a zap list.
    a.openSeries = [this](Channel c) -> platform::Task<void> {
      played << std::make_pair(c, -1);
      co_return;
    };
    // Answers as if the options were closed without a choice, so nothing follows from a long press
    // except the record.
    a.showOptions = [this](Channel c, LibraryOptionsConfig) -> platform::Task<std::optional<LibraryOption>> {
      optionsAsked << c;
      co_return std::nullopt;
    };
    return a;
  }
};

// Ten names are reused for thirty rows. From row 10 on the index is appended, as in "UK| Sky News
// HD 10", which keeps names unique. Every third row, starting with row 0, has no programme, so
// rows with and without that text are both drawn.
ChannelList phoneLiveItems() {
  const char* names[] = {"UK| Sky News HD", "BBC One FHD", "Arena Sport 4K", "Kids TV", "Nature Channel",
                         "Jazz Live RAW",   "Euronews",    "Cartoon Hour",   "History HD", "Music Box"};
  ChannelList out;
  for (int i = 0; i < 30; ++i)
    out << phoneRenderItem(QString::fromUtf8(names[i % 10]) + (i >= 10 ? QStringLiteral(" %1").arg(i) : QString()),
                           "live", i % 2 ? QStringLiteral("UK| NEWS") : QStringLiteral("Sports"),
                           i % 3 ? std::optional<QString>(QStringLiteral("Evening bulletin")) : std::nullopt);
  return out;
}

// Eight names for 24 posters, with the index appended from 8 on. One title is long enough to wrap,
// which puts the text checks to work.
ChannelList phoneMovieItems() {
  const char* names[] = {"The Long Road (2021)", "Ocean Deep (FR)", "Night Train (1999)", "Harbour Lights",
                         "EN| Second City (2018)", "Quiet Storm", "A Very Long Title That Needs Two Lines (2020)",
                         "Blue Hour"};
  ChannelList out;
  for (int i = 0; i < 24; ++i) out << phoneRenderItem(QString::fromUtf8(names[i % 8]) + (i >= 8 ? QStringLiteral(" %1").arg(i) : QString()), "movie", "Drama");
  return out;
}

// Three fixed chips come before the six categories, so category i sits at chip index i + 3: "UK|
// NEWS" is chip 4 and the locked "Adults" is chip 6. The counts are made up and need not match the
// item lists.
QVariantList phoneChips() {
  QVariantList out;
  out << QVariantMap{{"label", "All"}, {"icon", "apps"}, {"count", 30}, {"locked", false}};
  out << QVariantMap{{"label", "Favorites"}, {"icon", "favorite"}, {"count", -1}, {"locked", false}};
  out << QVariantMap{{"label", "Recently Watched"}, {"icon", "history"}, {"count", -1}, {"locked", false}};
  const char* cats[] = {"Sports", "UK| NEWS", "Kids", "Adults", "Documentaries and nature programmes worldwide", "Music"};
  for (int i = 0; i < 6; ++i)
    out << QVariantMap{{"label", QString::fromUtf8(cats[i])}, {"icon", ""}, {"count", 10 + i}, {"locked", i == 3}};
  return out;
}

// Searches depth first and returns the first match in child order. An element that is hidden or
// has no width is passed over, because a touch at its centre would not reach it, but its children
// are still searched. A null root gives null.
QQuickItem* phoneFindTap(QQuickItem* root, const QString& key) {
  if (!root) return nullptr;
  if (root->isVisible() && root->property("key").toString() == key && root->width() > 0) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* found = phoneFindTap(child, key)) return found;
  return nullptr;
}

// Touches the centre of the element with `key` (held for holdMs on the fake clock).
bool phoneTouch(ui::RenderHarness& r, ui::ViewHarness& h, const QString& key, int holdMs = 0) {
  // One device is registered for the whole process and reused by every touch.
  static QPointingDevice* device = QTest::createTouchDevice();
  QQuickItem* item = phoneFindTap(r.view()->rootObject(), key);
  // Nothing is sent when the element is not on screen, so callers assert the result; otherwise a
  // missing element would look like a touch without effect.
  if (!item) return false;
  const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  // The temporary event sequence sends its event at the end of the statement, so the press has
  // arrived before the clock moves. Press and release therefore need separate statements.
  QTest::touchEvent(r.view(), device).press(0, at, r.view());
  // Time passes while the finger is still down, which is what turns the touch into a long press.
  // With the default of 0 it stays a tap.
  h.advance(holdMs);
  QTest::touchEvent(r.view(), device).release(0, at, r.view());
  h.advance(0);
  // Delivers events that the touch has posted, so the caller can check the outcome straight away.
  QCoreApplication::processEvents();
  return true;
}

// The two column counts are the expected results for this size, not settings handed to the view.
struct PhoneRenderCase {
  const char* name;
  QSize size;
  bool rtl;
  int liveColumns;
  int posterColumns;
};

// Each size comes once per reading direction with the same column counts, since mirroring must not
// change the layout's capacity. The first entry is also used alone by the test of pages read at
// once, so keep a portrait case there.
const PhoneRenderCase kPhoneSizes[] = {{"portrait", {390, 844}, false, 1, 3},  {"portrait", {390, 844}, true, 1, 3},
                                       {"landscape", {844, 390}, false, 2, 3}, {"landscape", {844, 390}, true, 2, 3},
                                       {"form", {720, 1280}, false, 2, 5},     {"form", {720, 1280}, true, 2, 5}};

// No control or text of the drawn frame stands over another.
void expectNothingOver(ui::RenderHarness& r, const QString& what, const PhoneRenderCase& c) {
  // Both checks return descriptions of what they found, so an empty list is a pass. They are
  // expectations, not assertions: a layout fault is reported and the touches that follow still
  // run.
  const QStringList over = render_check::overlaps(r.view()->rootObject());
  EXPECT_TRUE(over.isEmpty()) << what.toStdString() << " " << c.name << (c.rtl ? " mirrored" : "") << ": "
                              << over.join(QStringLiteral("; ")).toStdString();
  const QStringList off = render_check::misplacedTexts(r.view()->rootObject());
  EXPECT_TRUE(off.isEmpty()) << what.toStdString() << " " << c.name << (c.rtl ? " mirrored" : "") << ": "
                             << off.join(QStringLiteral("; ")).toStdString();
}

// The first call fills three places at once, and each later one takes the lowest left. A mirrored
// portrait live frame becomes phone_live_portrait_390x844_rtl.png; the suffix keeps it from
// overwriting its left-to-right twin.
QString phoneRenderPath(const QString& dir, const QString& what, const PhoneRenderCase& c) {
  return QStringLiteral("%1/phone_%2_%3_%4x%5%6.png")
      .arg(dir, what, QString::fromLatin1(c.name))
      .arg(c.size.width())
      .arg(c.size.height())
      .arg(c.rtl ? QStringLiteral("_rtl") : QString());
}

class PhoneRenderTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Set before anything is loaded, so grabbed frames do not depend on how far an animation has
    // run.
    kit::UiEnvironment::instance().setReduceMotion(true);
    const QString out = qEnvironmentVariable("OMBRIX_RENDER_OUT");
    // Without the variable the pictures go to a temporary directory that is removed together with
    // the fixture.
    dir = out.isEmpty() ? tmp.path() : out;
  }
  QVariantMap props(PhoneContent& content, const PhoneRenderCase& c) {
    // The variants carry bare pointers, so the content and the groups must live as long as the
    // loaded view. The rail gets a width only when the view is wider than tall: 48 at 844×390, but
    // 0 at 390×844 and 720×1280.
    return {{"content", QVariant::fromValue<QObject*>(&content)},
            {"chips", phoneChips()},
            {"selectedIndex", 4},
            {"rtl", c.rtl},
            {"railWidth", c.size.width() > c.size.height() ? 48 : 0},
            {"panelGroup", QVariant::fromValue<QObject*>(&panelGroup)},
            {"chipGroup", QVariant::fromValue<QObject*>(&chipGroup)},
            {"railGroup", QVariant::fromValue<QObject*>(&railGroup)}};
  }
  // Must run for every new harness: three of the groups belong to the fixture and outlast a loop
  // turn, while the root scope they hang from is new each time.
  void attach(ui::ViewHarness& h, PhoneContent& content) {
    for (PhoneFocusGroup* g : {&panelGroup, &chipGroup, &railGroup, content.group()}) g->attachTo(h.focus().rootScope());
  }
  QTemporaryDir tmp;
  QString dir;
  PhoneFocusGroup panelGroup, chipGroup, railGroup;
  const QUrl host = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/phone_widgets/qml/PhoneHost.qml"));
};

TEST_F(PhoneRenderTest, LiveRowsByTouch) {
  for (const PhoneRenderCase& c : kPhoneSizes) {
    SCOPED_TRACE(std::string(c.name) + (c.rtl ? " rtl" : ""));
    ui::ViewHarness h;
    FakePhoneCatalog cat;
    cat.items = phoneLiveItems();
    // Row 1 starts as a favourite and row 0 does not, so both heart states are drawn and the touch
    // on heart 0 below adds one.
    cat.favourites = {cat.items[1].name()};
    PhoneContent content(cat.source(), cat.actions());
    attach(h, content);
    // Declared after the content, so the view is torn down first and never reads a destroyed
    // object.
    ui::RenderHarness r{c.size};
    ASSERT_TRUE(r.load(host, props(content, c))) << r.errors().join('\n').toStdString();
    PhoneInputMode::instance().notePointer();
    EXPECT_FALSE(r.grab().isNull());
    EXPECT_EQ(content.mode(), "live");
    const bool landscape = c.size.width() > c.size.height();
    EXPECT_EQ(content.live().columns, c.liveColumns);
    r.writePng(phoneRenderPath(dir, "live", c));
    expectNothingOver(r, "live", c);

    ASSERT_TRUE(phoneTouch(r, h, "phone.live.2"));
    ASSERT_EQ(cat.played.size(), 1);
    EXPECT_EQ(cat.played[0].first.name(), cat.items[2].name());
    // The index must point at the touched row within the full list of 30, since the player steps
    // to its neighbours from there.
    EXPECT_EQ(cat.played[0].second, 2);
    EXPECT_EQ(cat.lastZapSize, cat.items.size());

    // Holds for exactly the long-press time, so the limit itself already counts as long. The
    // release that follows must not play the row as well.
    ASSERT_TRUE(phoneTouch(r, h, "phone.live.3", PhoneTap::kLongPressMs));
    EXPECT_EQ(cat.played.size(), 1) << "a long press is no tap";
    ASSERT_EQ(cat.optionsAsked.size(), 1);
    EXPECT_EQ(cat.optionsAsked[0].name(), cat.items[3].name());

    ASSERT_TRUE(phoneTouch(r, h, "phone.heart.0"));
    ASSERT_EQ(cat.toggled.size(), 1);
    EXPECT_EQ(cat.toggled[0].name(), cat.items[0].name());

    // The wide layout offers categories in the panel and the others as chips; the 720×1280 form is
    // taller than wide and so uses chips. Both report through the same chipPicked property.
    const QString pick = landscape ? QStringLiteral("phone.panel.row.5") : QStringLiteral("phone.chip.4");
    ASSERT_TRUE(phoneTouch(r, h, pick));
    EXPECT_EQ(r.view()->rootObject()->property("chipPicked").toInt(), landscape ? 5 : 4);
    if (landscape) {
      ASSERT_TRUE(phoneTouch(r, h, "phone.rail.series"));
      EXPECT_EQ(r.view()->rootObject()->property("railPicked").toString(), "series");
    }
    r.writePng(phoneRenderPath(dir, "live_touched", c));
    expectNothingOver(r, "live touched", c);
  }
}

// A page that arrives while a row or poster is reading its cell: no binding loop, and the
// cells show the items once the loop turns.
TEST_F(PhoneRenderTest, CellsOfAPageReadAtOnce) {
  for (const ContentSection section : {ContentSection::live, ContentSection::movies}) {
    SCOPED_TRACE(section == ContentSection::live ? "live" : "movies");
    const PhoneRenderCase& c = kPhoneSizes[0];
    ui::ViewHarness h;
    FakePhoneCatalog cat;
    cat.section = section;
    cat.items = section == ContentSection::live ? phoneLiveItems() : phoneMovieItems();
    // No item is read yet, so the first cell to ask for one triggers the page load inside its own
    // binding.
    cat.unloadedFrom = 0;
    PhoneContent content(cat.source(), cat.actions());
    cat.loadsAtOnce = &content;
    attach(h, content);
    // Taken before the view loads, because the cells start asking for items as soon as they are
    // created.
    const int before = content.revision();
    ui::RenderHarness r{c.size};
    ASSERT_TRUE(r.load(host, props(content, c))) << r.errors().join('\n').toStdString();
    // The change may only show after the event loop has run, so this waits for it, for at most
    // five seconds, instead of checking at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return content.revision() > before; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(r.grab().isNull());
    // QML reports a binding loop as a warning rather than a failure, so the collected messages
    // have to be checked as well.
    EXPECT_TRUE(r.errors().isEmpty()) << r.errors().join('\n').toStdString();
    const QString first = section == ContentSection::live ? QStringLiteral("phone.live.0") : QStringLiteral("phone.poster.0");
    EXPECT_TRUE(phoneFindTap(r.view()->rootObject(), first)) << "the cells re-read the arrived page";
  }
}

TEST_F(PhoneRenderTest, PosterGridByTouchAndKeys) {
  for (const PhoneRenderCase& c : kPhoneSizes) {
    SCOPED_TRACE(std::string(c.name) + (c.rtl ? " rtl" : ""));
    ui::ViewHarness h;
    FakePhoneCatalog cat;
    cat.section = ContentSection::movies;
    cat.items = phoneMovieItems();
    // Poster 2 is hidden, poster 0 a favourite and everything from 10 on unread, so one frame
    // covers these states. The touched posters 0 to 2 are all read ones.
    cat.hidden = {cat.items[2].name()};
    cat.favourites = {cat.items[0].name()};
    cat.unloadedFrom = 10;
    PhoneContent content(cat.source(), cat.actions());
    attach(h, content);
    ui::RenderHarness r{c.size};
    ASSERT_TRUE(r.load(host, props(content, c))) << r.errors().join('\n').toStdString();
    EXPECT_FALSE(r.grab().isNull());
    EXPECT_EQ(content.mode(), "posters");
    EXPECT_EQ(content.posters().columns, c.posterColumns);
    r.writePng(phoneRenderPath(dir, "posters", c));
    expectNothingOver(r, "posters", c);

    ASSERT_TRUE(phoneTouch(r, h, "phone.poster.1"));
    ASSERT_EQ(cat.played.size(), 1);
    EXPECT_EQ(cat.played[0].first.type(), "movie");
    ASSERT_TRUE(phoneTouch(r, h, "phone.heart.0"));
    ASSERT_EQ(cat.toggled.size(), 1);
    EXPECT_EQ(cat.toggled[0].type(), "movie");
    // Poster 0 began as a favourite, so here the heart has to take it away, the opposite of the
    // live test.
    EXPECT_FALSE(cat.favourites.count(cat.items[0].name()));
    ASSERT_TRUE(phoneTouch(r, h, "phone.poster.2"));  // the locked poster goes through the opener
    // Two plays, from posters 1 and 2, also prove that the touch on the heart in between did not
    // open its poster.
    EXPECT_EQ(cat.played.size(), 2);

    // Keys: the ring shows on the focused poster only in keyboard mode.
    QQuickItem* first = phoneFindTap(r.view()->rootObject(), "phone.poster.0");
    ASSERT_TRUE(first);
    auto* tap = first->property("model").value<PhoneTap*>();
    ASSERT_TRUE(tap);
    tap->requestFocus();
    // The touches above left pointer mode on. Focus alone is not enough for the ring: focused()
    // needs keyboard mode too, while hasFocus() does not.
    PhoneInputMode::instance().noteKey();
    EXPECT_TRUE(tap->focused());
    r.writePng(phoneRenderPath(dir, "posters_focus", c));
    expectNothingOver(r, "posters focused", c);
    h.tap(ui::keys::Enter);
    EXPECT_EQ(cat.played.size(), 3);
    ASSERT_TRUE(phoneTouch(r, h, "phone.poster.1"));
    EXPECT_EQ(cat.played.size(), 4);
    EXPECT_FALSE(tap->focused()) << "a touch removes the ring";
    // Only the ring goes. The focus node keeps its place even though another poster was touched,
    // so key navigation can carry on from there.
    EXPECT_TRUE(tap->hasFocus());
  }
}

TEST_F(PhoneRenderTest, CategorySheetByTouch) {
  const QUrl sheetHost = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/phone_widgets/qml/SheetHost.qml"));
  for (const PhoneRenderCase& c : kPhoneSizes) {
    SCOPED_TRACE(std::string(c.name) + (c.rtl ? " rtl" : ""));
    ui::ViewHarness h;
    kit::DialogHost dialogs{&h.navigator(), &h.focus(), &h.frames(), &h.metrics()};
    // Puts a page route below the sheet, so closing the sheet leaves the navigator with a page.
    auto base = h.navigator().push(std::make_unique<ui::Route>(QStringLiteral("page")));
    const QStringList names = {"Sports", "UK| NEWS", "Kids", "Adults", "Documentaries", "Music", "Cinema"};
    QList<PhoneSheetEntry> entries;
    for (const QString& n : names) entries.append({n, QString(), n == "Adults"});
    PhoneCategorySheet* sheet = nullptr;
    auto out = std::make_shared<testing::TaskOutcome<std::optional<int>>>();
    // The returned handle is kept in a local while the sheet is open, and the outcome is shared,
    // so the result can be read from it after the touch.
    auto shown = testing::captureInto(
        PhoneCategorySheet::show(dialogs, {{"All", "apps", false}, {"Favorites", "favorite", false}}, names, entries, 3,
                                 AppLocalizations::forLanguageCode("en"), 1, &sheet),
        out);
    // The sheet pointer is filled in while the result is still pending, so the view can be loaded
    // around an open sheet.
    ASSERT_TRUE(sheet);
    ui::RenderHarness r{c.size};
    ASSERT_TRUE(r.load(sheetHost, {{"sheet", QVariant::fromValue<QObject*>(sheet)}, {"rtl", c.rtl}}))
        << r.errors().join('\n').toStdString();
    EXPECT_FALSE(r.grab().isNull());
    r.writePng(phoneRenderPath(dir, "sheet", c));
    expectNothingOver(r, "sheet", c);
    h.advance(500);
    // Entry keys count only the names, not the two fixed choices: item 2 is "Kids", and 2 is also
    // the expected result.
    ASSERT_TRUE(phoneTouch(r, h, "phone.sheet.item.2"));
    QCoreApplication::processEvents();
    // There are two layers of optional here. The outer one says the task has finished; the inner
    // one holds the choice, and value_or(-1) makes a sheet closed without a choice fail the
    // comparison.
    ASSERT_TRUE(out->value) << out->error;
    EXPECT_EQ(out->value->value_or(-1), 2);
  }
}

// The sheet's search field is left with an arrow either way: Up reaches the close button
// above it, Down the first entry.
TEST_F(PhoneRenderTest, TheSheetFieldIsLeftUpAndDown) {
  const QUrl sheetHost = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/phone_widgets/qml/SheetHost.qml"));
  // The input mode is shared by the whole process, and an earlier test may have left it on touch.
  PhoneInputMode::instance().noteKey();
  ui::ViewHarness h;
  kit::DialogHost dialogs{&h.navigator(), &h.focus(), &h.frames(), &h.metrics()};
  auto base = h.navigator().push(std::make_unique<ui::Route>(QStringLiteral("page")));
  const QStringList names = {"Sports", "UK| NEWS", "Kids"};
  QList<PhoneSheetEntry> entries;
  for (const QString& n : names) entries.append({n, QString(), false});
  PhoneCategorySheet* sheet = nullptr;
  auto out = std::make_shared<testing::TaskOutcome<std::optional<int>>>();
  auto shown = testing::captureInto(PhoneCategorySheet::show(dialogs, {{"All", "apps", false}}, names, entries, 0,
                                                             AppLocalizations::forLanguageCode("en"), 1, &sheet),
                                    out);
  ASSERT_TRUE(sheet);
  ui::RenderHarness r{QSize(390, 844)};
  ASSERT_TRUE(r.load(sheetHost, {{"sheet", QVariant::fromValue<QObject*>(sheet)}, {"rtl", false}}))
      << r.errors().join('\n').toStdString();
  r.grab();
  // Names the one tap that has focus, or the search field, which is not among the group's taps and
  // needs its own check.
  const auto focusedKey = [&]() -> QString {
    for (PhoneTap* t : sheet->group()->taps())
      if (t->hasFocus()) return t->key();
    return sheet->field().hasFocus() ? QStringLiteral("field") : QString();
  };
  for (const auto& [key, expected] : {std::pair{ui::keys::ArrowUp, QStringLiteral("phone.sheet.close")},
                                      std::pair{ui::keys::ArrowDown, QStringLiteral("phone.sheet.item.0")}}) {
    // Each direction starts from the field again; otherwise Down would be pressed from the close
    // button that Up had just reached.
    sheet->field().requestFocus();
    ASSERT_EQ(focusedKey(), "field");
    h.tap(key);
    EXPECT_EQ(focusedKey(), expected);
  }
}

}  // namespace
}  // namespace ombrix
