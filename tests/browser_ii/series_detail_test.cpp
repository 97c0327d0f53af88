// The series detail screen headless: credentials, the reply read into seasons and badges, the
// resume target from continue-watching rows, progress, the episode URL, keys by zone, the
// relock close.
#include <gtest/gtest.h>

#include "browser_ii/render_support.h"
#include "ui/kit/motion_policy.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <algorithm>
#include <cmath>

#include "screens/browser/series_detail_screen.h"
#include "support/task_outcome.h"
#include "ui/engine/focus.h"
#include "ui/engine/key_event.h"
#include "ui/engine/navigator.h"
#include "ui/engine/view_harness.h"

namespace ombrix {
namespace {

using platform::OJson;
using platform::Task;

TEST(SeriesCredsTest, FromXtreamOrPlaylistUrl) {
  EXPECT_EQ(seriesCredsFrom(QStringLiteral("http://x.tv:8080"), QStringLiteral("u"), QStringLiteral("p"), std::nullopt),
            (SeriesCreds{"http://x.tv:8080", "u", "p"}));
  // The user name and password come out of the query with their escapes decoded: "al%20ice"
  // becomes "al ice", and "s%26c" becomes "s&c" without being split at the ampersand.
  EXPECT_EQ(seriesCredsFrom(std::nullopt, std::nullopt, std::nullopt,
                            QStringLiteral("http://m3u.tv:8080/get.php?username=al%20ice&password=s%26c&type=m3u")),
            (SeriesCreds{"http://m3u.tv:8080", "al ice", "s&c"}));
  // A port that is the scheme's default is dropped, 443 for https and 80 for http, while 8080
  // above stays. A missing password gives an empty string.
  EXPECT_EQ(seriesCredsFrom(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("https://m3u.tv:443/get.php?username=a")),
            (SeriesCreds{"https://m3u.tv", "a", ""}));
  EXPECT_EQ(seriesCredsFrom(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("http://m3u.tv:80/x")).server,
            QStringLiteral("http://m3u.tv"));
  // With an empty server and a playlist address that is no URL there is nothing to read from. The
  // empty server is the result that LoadErrors below feeds to the screen through its empty
  // credentials.
  EXPECT_TRUE(seriesCredsFrom(QStringLiteral(""), std::nullopt, std::nullopt, QStringLiteral("not a url")).server.isEmpty());
}

// The series the screen is opened on. Its id is what the info request asks for, its name is what
// continue-watching rows are matched against, and its logo stands in for an episode without a
// still.
Channel seriesItem() {
  ChannelFields f;
  f.id = QStringLiteral("77");
  f.name = QStringLiteral("The Bridge");
  f.streamUrl = QStringLiteral("http://x.tv/series/u/p/77.mp4");
  f.logoUrl = QStringLiteral("http://img/bridge.jpg");
  f.groupTitle = QStringLiteral("Drama");
  f.type = QStringLiteral("series");
  return Channel(f);
}

// A continue-watching row for one episode. The name carries the series title and the episode
// numbers, both of which the resume lookup uses; the id may be "ep_" plus the episode's id or
// something else.
Channel cwRow(const QString& id, const QString& name) {
  ChannelFields f;
  f.id = id;
  f.name = name;
  f.streamUrl = QStringLiteral("http://x.tv/series/u/p/%1.mp4").arg(id);
  f.type = QStringLiteral("series");
  return Channel(f);
}

// The tests lean on the uneven spots of this reply: seasons out of numeric order, season 3 empty,
// episode numbers as both numbers and strings, a date with words before it, and in season 1 an
// empty id and an id with a slash.
const char* kReply = R"({
  "info": {"plot": "Two detectives.", "cast": "A, B", "genre": "Crime / Drama / Thriller / Mystery",
           "rating": "8.1", "releaseDate": "Released 2011-09-21", "backdrop_path": ["http://img/bd1.jpg", "x"]},
  "episodes": {
    "10": [{"id": "1001", "title": "The Bridge S10E01 - Late", "episode_num": 1, "container_extension": "mkv"}],
    "2": [{"id": "201", "title": "Two", "episode_num": "1", "info": {"duration": "00:58:00", "movie_image": "http://img/s.jpg"}},
          {"id": "202", "title": "The Bridge S02E02 - Cold", "episode_num": "2"}],
    "1": [{"id": "101", "title": "Pilot", "episode_num": "1", "container_extension": "mp4"},
          {"id": "", "title": "Broken", "episode_num": "2"},
          {"id": "10/3", "title": "Third", "episode_num": "3", "container_extension": "mp4"}],
    "3": []
  }})";

// The screen reaches the outside only through ports that read and write this fixture's fields. A
// test sets the fields, calls make() and then reads what the screen did. The ports hold the
// fixture's pointer, so a screen must not outlive it; the tests keep theirs as locals.
class SeriesScreenTest : public ::testing::Test {
protected:
  SeriesDetailPorts ports() {
    SeriesDetailPorts p;
    p.creds = [this] { return creds; };
    // Notes the id asked for and answers with a copy of `reply`. An empty `reply` stands for a
    // request that brought nothing back.
    p.seriesInfo = [this](QString, QString, QString, QString id) -> Task<std::optional<OJson>> {
      askedId = id;
      std::optional<OJson> answer = reply;
      co_return answer;
    };
    p.isFavorite = [](const Channel&) { return false; };
    p.toggleFavorite = [this](const Channel&) { ++favToggles; };
    p.continueWatching = [this] { return rows; };
    // Position and duration sit in one map entry, so both are known or both are missing for an id.
    // A missing entry gives nullopt, which is not the same as a position of 0.
    p.vodPosition = [this](const QString& id) -> std::optional<qint64> {
      auto it = positions.find(id);
      return it == positions.end() ? std::nullopt : std::optional<qint64>(it->second.first);
    };
    p.vodDuration = [this](const QString& id) -> std::optional<qint64> {
      auto it = positions.find(id);
      return it == positions.end() ? std::nullopt : std::optional<qint64>(it->second.second);
    };
    p.adoptByIdentity = [](Channel) -> Task<void> { co_return; };
    // Plays the part of the PIN question. The field is read when the question is asked, so a test
    // can change the answer after the screen is built.
    p.ensureAllowed = [this](std::optional<QString>, QString) -> Task<bool> { co_return allow; };
    p.openPlayer = [this](Channel item) -> Task<void> {
      played << item;
      co_return;
    };
    p.snack = [this](const QString& text) { snacks << text; };
    p.relockCount = [this] { return relocks; };
    p.restricting = [this] { return restricting; };
    // Every channel counts as protected, which leaves the relock count and `restricting` to decide
    // whether the screen closes.
    p.isProtected = [](const Channel&) { return true; };
    return p;
  }
  // Builds the screen and turns the event loop until its load is over. The fields must be set
  // before the call, because the load starts here.
  std::unique_ptr<SeriesDetailScreen> make(QLocale::Language language = QLocale::English) {
    auto s = std::make_unique<SeriesDetailScreen>(seriesItem(), ports(), AppLocalizations(QLocale(language)));
    s->start();
    // The bound keeps a load that never ends from hanging the run; such a screen comes back still
    // loading, and the tests then fail on their own checks. The extra turn after the loop takes
    // work queued by the load itself.
    for (int i = 0; i < 20 && s->loading(); ++i) QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return s;
  }
  // Gives work that follows the load time to run, as `loading()` is already false by then and
  // cannot be waited on.
  void spin() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  }

  // The space and the slash have to be escaped in an episode's address: see "us%20er" and "p%2Fw"
  // in the play test.
  SeriesCreds creds{"http://x.tv:8080", "us er", "p/w"};
  std::optional<OJson> reply = OJson::parse(kReply);
  // Newest first, as the resume lookup expects.
  QList<Channel> rows;
  // Keyed by the id of the continue-watching row, with the position first and the duration second.
  std::map<QString, std::pair<qint64, qint64>> positions;
  bool allow = true;
  int relocks = 0;
  bool restricting = true;
  int favToggles = 0;
  QString askedId;
  QList<Channel> played;
  QStringList snacks;
};

TEST_F(SeriesScreenTest, ReadsSeasonsAndBadges) {
  auto s = make();
  ASSERT_FALSE(s->error().has_value()) << s->errorText().toStdString();
  EXPECT_EQ(askedId, QStringLiteral("77"));
  EXPECT_EQ(s->seasonKeys(), (QStringList{"1", "2", "10"}));  // numeric order, empty season dropped
  EXPECT_EQ(s->season(), QStringLiteral("1"));
  EXPECT_EQ(s->year(), QStringLiteral("2011"));  // from the date, not its first characters
  // Only the first of the four genres becomes a badge, and the season count leaves out the empty
  // one: the reply has four seasons, three with episodes.
  EXPECT_EQ(s->badges(), (QStringList{"★ 8.1", "2011", "Crime", "3 seasons"}));
  EXPECT_EQ(s->backdrop(), QStringLiteral("http://img/bd1.jpg"));
  // No row to resume from, so the button offers the first episode of the first season.
  EXPECT_EQ(s->primaryLabel(), QStringLiteral("Play E1"));
  // The episodes with an unusable id stay in the list; they are turned down only when played.
  EXPECT_EQ(s->episodesOf(QStringLiteral("1")).size(), 3u);
}

TEST_F(SeriesScreenTest, LoadErrors) {
  const std::pair<const char*, SeriesDetailScreen::LoadError> cases[] = {
      {R"({"info":{}})", SeriesDetailScreen::LoadError::noEpisodes},
      {R"({"info":{},"episodes":{"1":[],"2":[]}})", SeriesDetailScreen::LoadError::noEpisodes},
      {"null", SeriesDetailScreen::LoadError::loadFailed},
  };
  for (const auto& [json, error] : cases) {
    SCOPED_TRACE(json);
    reply = OJson::parse(json);
    // A JSON null is handed on as no answer at all, which is the case that has to read as a failed
    // load, unlike a reply that merely lacks episodes.
    if (reply->is_null()) reply.reset();
    auto s = make();
    ASSERT_TRUE(s->error().has_value());
    EXPECT_EQ(int(*s->error()), int(error));
  }
  // The reply is still empty from the last case, so getting `noCredentials` and not `loadFailed`
  // shows that the credentials are checked first.
  creds = {};
  auto s = make();
  ASSERT_TRUE(s->error().has_value());
  EXPECT_EQ(int(*s->error()), int(SeriesDetailScreen::LoadError::noCredentials));
}

TEST_F(SeriesScreenTest, ResumeTargetsAndProgress) {
  struct Case {
    const char* name;
    QList<Channel> rows;
    std::optional<QString> season;
    QString episodeId;
  };
  // In the first case both rows belong to the series and the first one wins, giving season 2 and
  // episode 202. The second has the same id under another title, so the id alone is not enough. In
  // the third the id says nothing, and S02E01 leads to number 1 of season 2, which is episode 201.
  const Case cases[] = {
      {"ep_ id of a season-2 episode, newest first wins",
       {cwRow("ep_202", "The Bridge S02E02 · Cold"), cwRow("ep_101", "The Bridge S1 E1 · Pilot")}, "2", "202"},
      {"identity of another series is ignored", {cwRow("ep_202", "Other Show S02E02 · Cold")}, std::nullopt, ""},
      {"synced row matched by numbers", {cwRow("cwx_abc", "The Bridge S02E01 · Two")}, "2", "201"},
      {"no rows", {}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rows = c.rows;
    // A new screen for each case, so no target is carried over from the one before.
    auto s = make();
    spin();
    EXPECT_EQ(s->resumeSeason(), c.season);
    EXPECT_EQ(s->resumeEpisode() ? s->resumeEpisode()->id : QString(), c.episodeId);
  }
  // Progress of the selected season; a synced row's progress is read under its own id.
  rows = {cwRow("cwx_abc", "The Bridge S02E01 · Two")};
  // The entry is under the row's id and not under "ep_201". The progress of episode 201 is then
  // 30000 / 120000 = 0.25.
  positions[QStringLiteral("cwx_abc")] = {30'000, 120'000};
  positions[QStringLiteral("ep_202")] = {500, 0};  // no duration: no progress
  auto s = make();
  spin();
  EXPECT_EQ(s->primaryLabel(), QStringLiteral("Resume S2 · E1"));
  // Takes an index into the season keys, not a season number: 1 in {"1", "2", "10"} is season "2",
  // the one whose episodes are asked about next.
  s->selectSeason(1);
  ASSERT_TRUE(s->progressOf(QStringLiteral("201")));
  EXPECT_DOUBLE_EQ(*s->progressOf(QStringLiteral("201")), 0.25);
  EXPECT_FALSE(s->progressOf(QStringLiteral("202")));
}

TEST_F(SeriesScreenTest, PlaysEpisodesThroughTheSharedUrlBuilder) {
  auto s = make();
  const auto& eps = s->episodesOf(QStringLiteral("1"));
  testing::waitValue(s->playEpisode(eps[0], QStringLiteral("1")));
  ASSERT_EQ(played.size(), 1);
  // The parts are server, "series", user, password, then the id with the episode's container
  // extension. An unescaped slash in the password would add a path segment and shift the ones
  // behind it.
  EXPECT_EQ(played[0].streamUrl(), QStringLiteral("http://x.tv:8080/series/us%20er/p%2Fw/101.mp4"));
  // The id gets the "ep_" prefix that the resume lookup recognises, and the name starts with the
  // series title that it compares, so a played episode can be found again as a continue-watching
  // row.
  EXPECT_EQ(played[0].id(), QStringLiteral("ep_101"));
  EXPECT_EQ(played[0].name(), QStringLiteral("The Bridge S1 E1 · Pilot"));
  EXPECT_EQ(played[0].logoUrl(), QStringLiteral("http://img/bridge.jpg"));  // no still: the series logo
  EXPECT_EQ(played[0].type(), QStringLiteral("series"));
  // An empty id and an id that is not digits play nothing.
  testing::waitValue(s->playEpisode(eps[1], QStringLiteral("1")));
  testing::waitValue(s->playEpisode(eps[2], QStringLiteral("1")));
  EXPECT_EQ(played.size(), 1);
  // In order: the empty id of the second episode, then "10/3" of the third, whose slash is not a
  // digit. Each is refused with its own message.
  EXPECT_EQ(snacks, (QStringList{"This episode is not available", "This stream address is not valid"}));
  // A refused PIN plays nothing.
  allow = false;
  // This same episode played at the start of the test, so only the refusal can hold it back now.
  testing::waitValue(s->playEpisode(eps[0], QStringLiteral("1")));
  EXPECT_EQ(played.size(), 1);
}

TEST_F(SeriesScreenTest, KeysByZone) {
  ui::ViewHarness h;
  auto s = make();
  // Keys go to whatever has focus in the harness, so the screen's node must hang under its root
  // scope and then take focus before the first tap.
  s->focusNode().setParent(&h.focus().rootScope());
  s->requestFocus();
  struct Step {
    ui::LogicalKey key;
    const char* zone;
    int action, season, ep;
  };
  // Each row is a key and the state after it, and each starts from the state the row before left.
  // Rows that repeat the last state show a cursor stopping at an edge. Moving along the seasons
  // does not select one: the cursor stands on index 1, season "2" with two episodes, yet the
  // episode cursor reaches 2, because season "1" with its three is still the selected one.
  const Step steps[] = {
      {ui::keys::ArrowRight, "actions", 1, 0, 0}, {ui::keys::ArrowRight, "actions", 2, 0, 0},
      {ui::keys::ArrowRight, "actions", 2, 0, 0}, {ui::keys::ArrowDown, "seasons", 2, 0, 0},
      {ui::keys::ArrowRight, "seasons", 2, 1, 0}, {ui::keys::ArrowDown, "eps", 2, 1, 0},
      {ui::keys::ArrowDown, "eps", 2, 1, 1},      {ui::keys::ArrowDown, "eps", 2, 1, 2},
      {ui::keys::ArrowDown, "eps", 2, 1, 2},      {ui::keys::ArrowUp, "eps", 2, 1, 1},
      {ui::keys::ArrowUp, "eps", 2, 1, 0},        {ui::keys::ArrowUp, "seasons", 2, 1, 0},
      {ui::keys::ArrowUp, "actions", 2, 1, 0},    {ui::keys::ArrowUp, "back", 2, 1, 0},
      {ui::keys::ArrowUp, "back", 2, 1, 0},       {ui::keys::ArrowDown, "actions", 2, 1, 0},
  };
  int i = 0;
  for (const Step& st : steps) {
    SCOPED_TRACE(i++);
    h.tap(st.key);
    EXPECT_EQ(s->zoneName(), QString::fromLatin1(st.zone));
    EXPECT_EQ(s->actionIndex(), st.action);
    EXPECT_EQ(s->seasonCursor(), st.season);
    EXPECT_EQ(s->epCursor(), st.ep);
  }
  // OK on a season pill selects it and puts the episode cursor back to the top.
  h.tap(ui::keys::ArrowDown);
  h.tap(ui::keys::ArrowRight);
  // The steps left the season cursor on 1, so one step right brings it to index 2, which is season
  // "10".
  h.tap(Qt::Key_Return);
  EXPECT_EQ(s->season(), QStringLiteral("10"));
  EXPECT_EQ(s->epCursor(), 0);
  // OK on the favourite action toggles it once.
  h.tap(ui::keys::ArrowUp);
  h.advance(200);  // a second OK within 139 ms counts as the same press
  // The action cursor is still on 2 from the steps above, as moving between zones keeps it; that
  // action is the favourite.
  h.tap(Qt::Key_Return);
  EXPECT_EQ(favToggles, 1);
}

TEST_F(SeriesScreenTest, ClosesWhenTheGuardLocksAgain) {
  auto s = make();
  QSignalSpy closing(s.get(), &SeriesDetailScreen::closeRequested);
  // The relock count is still the one the screen started with, so the change is not a new lock.
  s->onGuardChanged();  // the timed end of the window alone changes nothing
  EXPECT_EQ(closing.count(), 0);
  // The count has gone up, but nothing is restricted at the moment, so the screen stays open.
  relocks = 1;
  restricting = false;
  s->onGuardChanged();
  EXPECT_EQ(closing.count(), 0);
  // The count is still 1, yet the screen now closes: the call before did not use the new lock up,
  // and it takes effect as soon as restriction is back.
  restricting = true;
  s->onGuardChanged();
  EXPECT_EQ(closing.count(), 1);
}

TEST_F(SeriesScreenTest, RendersAtBothSizesBothWays) {
  // The setting belongs to an instance shared by the whole process, so the last line of the test
  // turns it off again.
  kit::UiEnvironment::instance().setReduceMotion(true);
  auto s = make();
  ASSERT_FALSE(s->loading());
  // Each size is drawn left to right and mirrored, so this checks four pictures for overlaps,
  // misplaced texts and QML errors.
  for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)})
    browser_ii::renderView(s.get(), QUrl(QStringLiteral("qrc:/screens/browser/qml/SeriesDetailScreen.qml")), size,
                           QStringLiteral("series_detail"));
  kit::UiEnvironment::instance().setReduceMotion(false);
}

// Mirrored, the whole page turns round as a unit: the genre chip, the badges and the action
// row hold the start edge with the title, and the season chips start at the right.
TEST_F(SeriesScreenTest, InArabicThePageIsMirroredAsAUnit) {
  kit::UiEnvironment::instance().setReduceMotion(true);
  auto s = make();
  ASSERT_FALSE(s->loading());
  const QSize size(1280, 720);
  // The page margin at this size: the scale is min(1280/1920, 720/1080) = 2/3, and 48 * 2/3 * 1.5
  // = 48. The start edge is then at x 48, or at 1280 - 48 = 1232 when mirrored.
  const double margin = std::round(48 * std::min(size.width() / 1920.0, size.height() / 1080.0) * 1.5);
  browser_ii::renderView(
      s.get(), QUrl(QStringLiteral("qrc:/screens/browser/qml/SeriesDetailScreen.qml")), size,
      QStringLiteral("series_detail_edges"), [&](QQuickItem* root, bool rtl) {
        SCOPED_TRACE(rtl ? "mirrored" : "left to right");
        // Covers the children of every visible Column on the page; the named items below are then
        // checked against the margin itself.
        const QStringList off = browser_ii::offStartEdge(root, rtl);
        EXPECT_TRUE(off.isEmpty()) << off.join(QStringLiteral("; ")).toStdString();
        // The items have different parents, so their own x values cannot be compared; the
        // rectangles are brought into scene coordinates first. A missing item fails the test and
        // gives an empty rectangle, as ASSERT cannot be used in a lambda that returns a value.
        const auto scene = [&](const char* name) {
          QQuickItem* item = browser_ii::findNamed(root, QString::fromLatin1(name));
          EXPECT_NE(item, nullptr) << name;
          return item ? item->mapRectToScene(item->boundingRect()) : QRectF();
        };
        const QRectF actions = scene("series-actions");
        const QRectF category = scene("series-category");
        const QRectF pills = scene("series-pills");
        const QRectF first = scene("series-pill-0");
        const QRectF episode = scene("series-episode-0");
        for (const QRectF& r : {actions, category, first, episode}) {
          // Only the edge on the starting side is compared, since the widths differ from item to
          // item. The tolerance of 2 leaves room for rounding.
          if (rtl) EXPECT_NEAR(r.right(), size.width() - margin, 2) << r.x();
          else EXPECT_NEAR(r.left(), margin, 2) << r.x();
        }
        // The seasons run from the start edge on: the second stands after the first.
        const QRectF second = scene("series-pill-1");
        // Strict on purpose of order: chips that touched or overlapped would fail as well as chips
        // in the wrong order.
        if (rtl) EXPECT_LT(second.right(), first.left());
        else EXPECT_GT(second.left(), first.right());
        EXPECT_TRUE(pills.contains(first));
      });
  kit::UiEnvironment::instance().setReduceMotion(false);
}

// In Arabic the play button's triangle stands level with its label ("تشغيل E1"), whose
// letters make the row taller than the icon, at both sizes.
TEST_F(SeriesScreenTest, InArabicThePlayIconStandsLevelWithItsLabel) {
  kit::UiEnvironment::instance().setReduceMotion(true);
  // The language changes the texts only; the mirroring comes from renderView, which draws the
  // Arabic page both ways.
  auto s = make(QLocale::Arabic);
  ASSERT_FALSE(s->loading());
  for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
    browser_ii::renderView(
        s.get(), QUrl(QStringLiteral("qrc:/screens/browser/qml/SeriesDetailScreen.qml")), size,
        QStringLiteral("series_detail_ar"), [&](QQuickItem* root, bool) {
          QQuickItem* play = browser_ii::findNamed(root, QStringLiteral("series-action-0"));
          ASSERT_NE(play, nullptr);
          // The search starts at the button and not at the page, because findNamed returns the
          // first match it meets and has to stay within this action.
          QQuickItem* icon = browser_ii::findNamed(play, QStringLiteral("series-action-icon"));
          QQuickItem* label = browser_ii::findNamed(play, QStringLiteral("series-action-label"));
          ASSERT_TRUE(icon && label);
          // Half the height, taken to the scene, makes the two comparable whatever their parents
          // and sizes are.
          const auto middle = [](QQuickItem* item) { return item->mapToScene(QPointF(0, item->height() / 2)).y(); };
          // Needed for the next check to mean anything: with equal heights, items aligned at their
          // tops would have level middles too.
          EXPECT_GT(label->height(), icon->height());
          EXPECT_NEAR(middle(icon), middle(label), 1.5);
        });
  }
  kit::UiEnvironment::instance().setReduceMotion(false);
}

TEST_F(SeriesScreenTest, OutlivesItsStateWithoutWarnings) {
  kit::UiEnvironment::instance().setReduceMotion(true);
  auto s = make();
  ASSERT_FALSE(s->loading());
  // The callback deletes the screen while its page is still loaded, and the page is then drawn
  // twice more. A binding that still reads the gone view model would raise a QML warning there and
  // fail the test. After this call `s` is null.
  browser_ii::renderOutlivingState(s.get(), QUrl(QStringLiteral("qrc:/screens/browser/qml/SeriesDetailScreen.qml")),
                                   [&] { s.reset(); });
  kit::UiEnvironment::instance().setReduceMotion(false);
}

}  // namespace
}  // namespace ombrix
