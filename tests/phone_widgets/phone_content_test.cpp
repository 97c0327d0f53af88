// The content list's model headless: which form shows for each controller state, the empty
// hints, one open at a time, a tap zapping through the rows shown, typed items, the options
// of live rows and movies, movie favourites with their snack; the master-search results'
// states and their paging (one further page at a time); the category sheet's filter, pick
// and close.
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <set>

#include "platform/async_event.h"
#include "screens/phone_browser/phone_content.h"
#include "screens/phone_browser/phone_results.h"
#include "support/task_outcome.h"
#include "ui/engine/view_harness.h"
#include "widgets/phone_browser/phone_category_sheet.h"

namespace ombrix {
namespace {

Channel contentItem(const QString& name, const QString& type, std::optional<QString> group = std::nullopt) {
  ChannelFields f;
  f.id = name;
  f.name = name;
  f.streamUrl = QStringLiteral("http://127.0.0.1:9/") + name;
  f.type = type;
  f.groupTitle = std::move(group);
  return Channel(std::move(f));
}

// The controller's facts as plain fields.
struct ContentWorld {
  // The lambdas below read these fields when they are called, so a test can change the section or
  // the items under a live PhoneContent. The world has to outlive the content built from it.
  ContentSection section = ContentSection::live;
  bool namesLoaded = true, masterActive = false, locked = false, loading = false, favSelected = false;
  QString query;
  std::optional<QString> selected;
  ChannelList items;
  std::set<QString> favourites;
  QList<std::pair<Channel, int>> played;
  // -1 until something is played, so that a play with an empty zap list shows as 0.
  qsizetype zapSize = -1;
  QList<Channel> seriesOpened;
  std::shared_ptr<AsyncEvent> playGate;  // holds a play open while set
  std::optional<LibraryOption> optionAnswer;
  LibraryOptionsConfig lastConfig;
  bool detailsAnswer = false;
  QStringList snacks;
  QList<Channel> toggled;
  int reveals = 0;

  PhoneContentSource source() {
    PhoneContentSource s;
    s.section = [this] { return section; };
    s.namesLoaded = [this] { return namesLoaded; };
    s.masterActive = [this] { return masterActive; };
    s.categoryLocked = [this] { return locked; };
    s.loading = [this] { return loading; };
    s.query = [this] { return query; };
    s.count = [this] { return int(items.size()); };
    s.itemAt = [this](int i) -> std::optional<Channel> {
      // Out of range answers with no item, which is what makes a row report that it is not ready.
      if (i < 0 || i >= items.size()) return std::nullopt;
      return items[i];
    };
    // Only live offers its whole list in memory. The other sections answer null, and a tap there
    // plays without a zap list. The pointer refers to the member, so later changes to items show
    // through it.
    s.memoryList = [this]() -> const ChannelList* { return section == ContentSection::live ? &items : nullptr; };
    s.selectedCategory = [this] { return selected; };
    s.favouritesSelected = [this] { return favSelected; };
    s.isFavourite = [this](const Channel& c) { return favourites.count(c.name()) > 0; };
    s.progressOf = [](const Channel&) { return std::optional<double>(); };
    s.toggleFavourite = [this](Channel c) -> platform::Task<void> {
      toggled << c;
      // erase() returns how many it removed, so a second toggle of the same name undoes the first.
      if (!favourites.erase(c.name())) favourites.insert(c.name());
      co_return;
    };
    return s;
  }
  PhoneContentActions actions() {
    PhoneContentActions a;
    a.l10n = [] { return AppLocalizations::forLanguageCode("en"); };
    a.isShown = [] { return true; };
    a.play = [this](Channel c, ChannelList zap, int index) -> platform::Task<void> {
      played << std::make_pair(c, index);
      zapSize = zap.size();
      // The local copy keeps the event alive while the play is suspended, even if the test resets
      // playGate meanwhile.
      if (auto gate = playGate) co_await gate->wait();
    };
    a.openSeries = [this](Channel c) -> platform::Task<void> {
      seriesOpened << c;
      co_return;
    };
    a.showOptions = [this](Channel, LibraryOptionsConfig config) -> platform::Task<std::optional<LibraryOption>> {
      // Keeps the menu's setup for the test to inspect, then answers as the user would. No answer
      // stands for a dismissed dialog.
      lastConfig = config;
      co_return optionAnswer;
    };
    a.showMovieDetails = [this](Channel) -> platform::Task<bool> { co_return detailsAnswer; };
    a.snack = [this](const QString& text, const QString&) { snacks << text; };
    a.revealSelected = [this] { ++reveals; };
    return a;
  }
};

TEST(PhoneContentTest, FormAndHintTable) {
  // The rows also fix which condition wins: names not loaded, a lock and a query that is too short
  // each hide the 5 items that would otherwise show.
  const struct {
    const char* name;
    ContentSection section;
    bool namesLoaded, master, locked, loading, fav;
    // Passed on with its spaces: " a " counts as one letter and is too short on movies, while a
    // single letter on live already filters.
    const char* query;
    int count;
    const char* mode;
    // The favourites hint needs an empty query. With "zz" typed the text is "No channels", because
    // an empty filter result does not mean that there are no favourites.
    const char* hint;
  } cases[] = {
      {"names not loaded", ContentSection::movies, false, false, false, false, false, "", 5, "none", ""},
      {"master search", ContentSection::movies, true, true, false, false, false, "ab", 0, "results", ""},
      {"locked category", ContentSection::live, true, false, true, false, false, "", 5, "lock", ""},
      {"one letter on movies", ContentSection::movies, true, false, false, false, false, " a ", 5, "hint",
       "Type at least 2 letters to search."},
      {"one letter on live filters", ContentSection::live, true, false, false, false, false, "a", 3, "live", ""},
      {"first page loading", ContentSection::series, true, false, false, true, false, "", 0, "none", ""},
      {"posters", ContentSection::series, true, false, false, false, false, "", 4, "posters", ""},
      {"live rows", ContentSection::live, true, false, false, false, false, "", 4, "live", ""},
      {"no favourite series", ContentSection::series, true, false, false, false, true, "", 0, "hint",
       "No favorite series yet"},
      {"no favourite movies", ContentSection::movies, true, false, false, false, true, "", 0, "hint",
       "No favorite movies yet"},
      {"movies no results", ContentSection::movies, true, false, false, false, false, "", 0, "hint", "No results"},
      {"no live favourites", ContentSection::live, true, false, false, false, true, "", 0, "hint",
       "No live favorites yet"},
      {"live favourites with a query", ContentSection::live, true, false, false, false, true, "zz", 0, "hint",
       "No channels"},
      {"no channels", ContentSection::live, true, false, false, false, false, "", 0, "hint", "No channels"},
  };
  for (const auto& c : cases) {
    ContentWorld w;
    w.section = c.section;
    w.namesLoaded = c.namesLoaded;
    w.masterActive = c.master;
    w.locked = c.locked;
    w.loading = c.loading;
    w.favSelected = c.fav;
    w.query = QString::fromUtf8(c.query);
    // The items are typed as movies even in the live rows, so the form has to follow the section
    // and not the type of the items.
    for (int i = 0; i < c.count; ++i) w.items << contentItem(QStringLiteral("Item %1").arg(i), "movie");
    PhoneContent content(w.source(), w.actions());
    EXPECT_EQ(content.mode(), QString::fromUtf8(c.mode)) << c.name;
    EXPECT_EQ(content.hint(), QString::fromUtf8(c.hint)) << c.name;
  }
}

TEST(PhoneContentTest, OneOpenAtATimeAndTheZapList) {
  ui::ViewHarness h;
  ContentWorld w;
  for (int i = 0; i < 5; ++i) w.items << contentItem(QStringLiteral("Ch %1").arg(i), i == 3 ? "radio" : "live");
  // Holds the first open in the middle of play, so that the second tap meets one still running.
  w.playGate = std::make_shared<AsyncEvent>();
  PhoneContent content(w.source(), w.actions());
  content.tap(2);
  content.tap(4);  // dropped: the first open still runs
  // Checked without advancing the harness: tap runs the play action up to the gate before it
  // returns.
  ASSERT_EQ(w.played.size(), 1);
  EXPECT_EQ(w.played[0].first.name(), "Ch 2");
  // The index is the tapped row's place in the zap list, which holds all 5 rows shown.
  EXPECT_EQ(w.played[0].second, 2);
  EXPECT_EQ(w.zapSize, 5);
  EXPECT_TRUE(content.opening());
  w.playGate->set();
  // Lets the resumed coroutine run to its end, which is when opening drops and the selected chip
  // or row is revealed.
  h.advance(0);
  EXPECT_FALSE(content.opening());
  EXPECT_EQ(w.reveals, 1) << "the selected chip or row comes back into view";
  // Without a gate the taps below finish before they return, so none of them is dropped.
  w.playGate.reset();
  content.tap(3);
  ASSERT_EQ(w.played.size(), 2);
  EXPECT_EQ(w.played[1].first.type(), "radio") << "a radio stays a radio on the live page";

  // Movies and series: typed items, no zap list; series open the series screen.
  w.section = ContentSection::movies;
  // Row 1 was made with the type "live" and is played as "movie": on this page the section decides
  // the type.
  content.tap(1);
  ASSERT_EQ(w.played.size(), 3);
  EXPECT_EQ(w.played[2].first.type(), "movie");
  EXPECT_EQ(w.zapSize, 0);
  w.section = ContentSection::series;
  content.tap(0);
  ASSERT_EQ(w.seriesOpened.size(), 1);
  EXPECT_EQ(w.seriesOpened[0].type(), "series");
}

TEST(PhoneContentTest, OptionsAndFavourites) {
  ui::ViewHarness h;
  ContentWorld w;
  // The first item has a group and the second has none, which is the case where the selected
  // category is filled in below.
  w.items << contentItem("News", "live", QStringLiteral("UK")) << contentItem("Film (2020)", "movie");
  PhoneContent content(w.source(), w.actions());

  // A live row: no details entry; removing needs no snack.
  w.favourites = {"News"};
  // The remove answer means toggle. The label and the tone tell the user which way it goes, here
  // out of the favourites.
  w.optionAnswer = LibraryOption::remove;
  content.longPress(0);
  EXPECT_FALSE(w.lastConfig.showDetails);
  EXPECT_EQ(w.lastConfig.removeLabel.value_or(""), "Remove from favorites");
  EXPECT_EQ(w.lastConfig.headerTone, kit::TovraTone::danger);
  ASSERT_EQ(w.toggled.size(), 1);
  EXPECT_TRUE(w.snacks.isEmpty());

  // A movie: details offered; the favourite carries the selected category when it has none.
  w.section = ContentSection::movies;
  w.selected = QStringLiteral("Drama");
  w.optionAnswer = LibraryOption::remove;
  // The film is not a favourite yet, so the same remove answer now adds it, under an "Add" label
  // and the brand tone.
  content.longPress(1);
  EXPECT_TRUE(w.lastConfig.showDetails);
  EXPECT_EQ(w.lastConfig.removeLabel.value_or(""), "Add to favorites");
  EXPECT_EQ(w.lastConfig.headerTone, kit::TovraTone::brand);
  ASSERT_EQ(w.toggled.size(), 2);
  EXPECT_EQ(w.toggled[1].type(), "movie");
  EXPECT_EQ(w.toggled[1].groupTitle().value_or(""), "Drama");
  EXPECT_EQ(w.snacks, QStringList{"Added to favorites"});
  // The heart toggles without the menu. The film was added a moment ago, so this takes it out
  // again, and unlike the live row above a movie says so in a snack.
  content.heart(1);
  EXPECT_EQ(w.snacks.last(), "Removed from favorites");

  // Details answered with Play opens the movie; a dismissed dialog does nothing.
  w.optionAnswer = LibraryOption::details;
  w.detailsAnswer = true;
  content.longPress(1);
  // Nothing had been played before, so the single entry comes from the details dialog answering
  // true.
  EXPECT_EQ(w.played.size(), 1);
  w.optionAnswer.reset();
  content.longPress(1);
  EXPECT_EQ(w.played.size(), 1);

  // Series posters have no options.
  w.section = ContentSection::series;
  w.optionAnswer = LibraryOption::play;
  // The play answer is ready, so a menu shown by mistake would start something. Unchanged records
  // show that none was raised.
  content.longPress(1);
  EXPECT_EQ(w.played.size(), 1);
  EXPECT_TRUE(w.seriesOpened.isEmpty());
}

TEST(PhoneContentTest, CategoryLineAndLayouts) {
  ContentWorld w;
  PhoneContent content(w.source(), w.actions());
  // A group of blanks counts as no category. Other names are trimmed, and "Uncategorized" is
  // passed on like a real one.
  EXPECT_FALSE(content.categoryOf(contentItem("A", "live", QStringLiteral("  "))));
  EXPECT_EQ(content.categoryOf(contentItem("A", "live", QStringLiteral("Uncategorized"))).value_or(""), "Uncategorized");
  EXPECT_EQ(content.categoryOf(contentItem("A", "live", QStringLiteral(" Sports "))).value_or(""), "Sports");
  QSignalSpy layout(&content, &PhoneContent::layoutChanged);
  content.setGeometry(1280, 900, false, 1, 0);
  EXPECT_EQ(content.live().columns, 3);
  EXPECT_EQ(content.posters().columns, 6);
  content.setGeometry(1280, 900, false, 1, 0);
  // The spy was attached before the first call, so 1 is that call's signal and the repeated one
  // added none.
  EXPECT_EQ(layout.count(), 1) << "an unchanged geometry changes nothing";

  w.items << contentItem("Arena 4K", "live", QStringLiteral("Sports"));
  // The world's fields do not signal, so the content has to be told after the items change.
  content.refresh();
  const QVariantMap row = content.liveRow(0);
  EXPECT_TRUE(row["ready"].toBool());
  EXPECT_EQ(row["category"].toString(), "Sports") << "a card shows its category";
  EXPECT_EQ(row["heartLabel"].toString(), "Add to favorites");
  // One item exists, so row 5 comes back as a map marked not ready and the view can still bind to
  // it.
  EXPECT_FALSE(content.liveRow(5)["ready"].toBool());
  content.setGeometry(390, 844, false, 1, 0);
  EXPECT_EQ(content.liveRow(0)["category"].toString(), "") << "a list row does not";
}

// ---- master-search results ----

struct FakeSearch {
  int calls = 0;
  std::shared_ptr<AsyncEvent> gate;
  MasterSearchController::PageFetch fetch() {
    return [this](QString, int offset, int size, MasterSearchController::StaleTest) -> platform::Task<std::optional<MasterPageResult>> {
      ++calls;
      // Counted before the wait, so a held page already shows in calls. The copy keeps the gate
      // alive after the test resets its own.
      if (auto g = gate) co_await g->wait();
      MasterPageResult r;
      // Fills the page from its offset, so titles go on across pages. Even places in a page get
      // Drama and odd ones Uncategorized.
      for (int i = 0; i < size; ++i)
        r.hits << MasterHit{contentItem(QStringLiteral("Hit %1 (2019)").arg(offset + i), "movie"),
                            i % 2 ? QStringLiteral("Uncategorized") : QStringLiteral("Drama"), offset + i};
      r.total = 100;
      // With pages of 20 the first answers with more to come and 20 as the next offset. The page
      // at offset 80 reaches 100 and is the last.
      r.hasMore = offset + size < 100;
      r.nextOffset = offset + size;
      co_return r;
    };
  }
};

TEST(PhoneResultsTest, RowsAndOnePageAtATime) {
  ui::ViewHarness h;
  // Declared before the controller, whose fetch function points back at it.
  FakeSearch search;
  MasterSearchController master(search.fetch(), 20);
  QStringList wentTo;
  QList<Channel> opened;
  PhoneResultsPorts ports;
  ports.l10n = [] { return AppLocalizations::forLanguageCode("en"); };
  ports.open = [&](const Channel& c) { opened << c; };
  ports.goToCategory = [&](const QString& name) { wentTo << name; };
  PhoneResults results(master, ports);
  master.onQueryChanged("hit");
  EXPECT_EQ(results.state(), "none") << "nothing while the first page loads";
  // Typing starts no fetch until the debounce time has passed. The second advance lets the page's
  // answer arrive.
  h.advance(MasterSearchController::kDebounceMs);
  h.advance(0);
  ASSERT_EQ(results.state(), "list");
  EXPECT_EQ(results.count(), 20);
  const QVariantMap row1 = results.row(1);
  EXPECT_EQ(row1["title"].toString(), "Hit 1");
  // The year moves out of the title: "Hit 1 (2019)" becomes the title "Hit 1", with 2019 in front
  // of the category in the caption.
  EXPECT_EQ(row1["caption"].toString(), QString::fromUtf8("2019 · Uncategorized"));
  results.goToCategory(1);
  EXPECT_EQ(wentTo, QStringList{"Uncategorized"});
  results.open(0);
  ASSERT_EQ(opened.size(), 1);

  search.gate = std::make_shared<AsyncEvent>();
  // The argument is the distance left to the end of the list. 900 is still too far away, and 500
  // asks for the next page.
  results.scrolled(900);
  EXPECT_EQ(search.calls, 1) << "more than 600 px left";
  results.scrolled(500);
  EXPECT_EQ(search.calls, 2);
  // The second page is held at the gate, so even reaching the end must not ask again.
  results.scrolled(100);
  results.scrolled(0);
  EXPECT_EQ(search.calls, 2) << "one further page at a time";
  search.gate->set();
  h.advance(0);
  // The new page is added after the first one, 20 and 20.
  EXPECT_EQ(results.count(), 40);
  search.gate.reset();
  // With the page delivered the guard is open again, so being near the end fetches the third page.
  results.scrolled(10);
  h.advance(0);
  EXPECT_EQ(search.calls, 3);
  EXPECT_DOUBLE_EQ(results.rowHeight(), 92);
}

TEST(PhoneResultsTest, HintsWhenNothingHolds) {
  ui::ViewHarness h;
  MasterSearchController master(
      [](QString, int, int, MasterSearchController::StaleTest) -> platform::Task<std::optional<MasterPageResult>> {
        MasterPageResult r;
        r.preparing = true;
        co_return r;
      },
      20);
  PhoneResults results(master, {});
  master.onQueryChanged("zz");
  h.advance(MasterSearchController::kDebounceMs);
  h.advance(0);
  EXPECT_EQ(results.state(), "hint");
  EXPECT_EQ(results.hint(), QString::fromUtf8("Preparing search…")) << "while the store is being prepared";
  // Goes one round past kMaxPolls, so that the controller is beyond its limit whichever side of
  // the last poll it counts from.
  for (int i = 0; i <= MasterSearchController::kMaxPolls; ++i) h.advance(MasterSearchController::kPollMs);
  EXPECT_TRUE(master.unavailable());
  // Giving up does not change the words on screen: the hint stays as it was during polling.
  EXPECT_EQ(results.hint(), QString::fromUtf8("Preparing search…"));
}

// ---- category sheet ----

TEST(PhoneCategorySheetTest, FilterPickAndClose) {
  ui::ViewHarness h;
  kit::DialogHost host{&h.navigator(), &h.focus(), &h.frames(), &h.metrics()};
  auto base = h.navigator().push(std::make_unique<ui::Route>(QStringLiteral("page")));  // the page below the sheet
  // Pinned entries come first and share one numbering with the names: All 0, Favorites 1, Sports
  // 2, News 3, Kids sports 4, Adults 5. The selected index and the answer both use it.
  const QList<PhoneSheetEntry> pinned = {{"All", "apps", false}, {"Favorites", "favorite", false}};
  const QStringList names = {"Sports", "News", "Kids sports", "Adults"};
  QList<PhoneSheetEntry> entries;
  for (const QString& n : names) entries.append({n, QString(), n == "Adults"});

  PhoneCategorySheet* sheet = nullptr;
  auto out = std::make_shared<testing::TaskOutcome<std::optional<int>>>();
  // The task of show ends when the sheet closes, so its answer is captured into out while the test
  // goes on driving the open sheet, which it gets through the last argument.
  auto shown = testing::captureInto(
      PhoneCategorySheet::show(host, pinned, names, entries, 3, AppLocalizations::forLanguageCode("en"), 1, &sheet), out);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->items().size(), 6);
  // The 3 passed to show is News, counted with the two pinned entries in front.
  EXPECT_TRUE(sheet->items()[3].toMap()["selected"].toBool());
  EXPECT_DOUBLE_EQ(sheet->itemExtent(), 56);
  // Matching ignores case and looks inside the label, so both Sports and Kids sports remain.
  sheet->filter("SPORT");
  QVariantList items = sheet->items();
  ASSERT_EQ(items.size(), 2) << "a query hides the pinned entries";
  EXPECT_EQ(items[1].toMap()["label"].toString(), "Kids sports");
  // A filtered row keeps its number from the full list. It is second here but still 4, so a pick
  // means the same with or without a query.
  EXPECT_EQ(items[1].toMap()["index"].toInt(), 4);
  sheet->filter("");
  EXPECT_EQ(sheet->items().size(), 6);
  // Dragging up makes the sheet taller and dragging down makes it shorter. Both moves are longer
  // than the 800 passed with them, so the extent has to stop at its limits.
  sheet->dragBy(-1000, 800);
  EXPECT_DOUBLE_EQ(sheet->extent(), PhoneCategorySheet::kMaxExtent);
  sheet->dragBy(2000, 800);
  EXPECT_DOUBLE_EQ(sheet->extent(), PhoneCategorySheet::kMinExtent);
  h.advance(500);
  sheet->pick(4);
  h.advance(0);
  // Runs Qt's own queue as well as the harness, so the end of the task can arrive through either.
  QCoreApplication::processEvents();
  // Two levels of optional: the outer one says that the task has ended, the inner one whether an
  // entry was picked.
  ASSERT_TRUE(out->value) << out->error;
  EXPECT_EQ(out->value->value_or(-1), 4);

  // Back closes with no answer.
  auto again = std::make_shared<testing::TaskOutcome<std::optional<int>>>();
  // Opens a new sheet and points sheet at it, since the first one was closed by the pick.
  auto shownAgain = testing::captureInto(
      PhoneCategorySheet::show(host, pinned, names, entries, 0, AppLocalizations::forLanguageCode("en"), 1, &sheet), again);
  h.advance(500);
  h.tap(ui::keys::Escape);
  h.advance(0);
  QCoreApplication::processEvents();
  ASSERT_TRUE(again->value) << again->error;
  // The task has ended, as the outer value shows, but the inner value is empty: closing with a key
  // is not a pick.
  EXPECT_FALSE(*again->value);
}

}  // namespace
}  // namespace ombrix
