// Movie details: stream URLs to provider references, the loose "get_vod_info" reply read field
// by field, and the lookup's cache, miss memory, server choice and time limit.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <memory>

#include "platform/async_event.h"
#include "platform/fake_clock.h"
#include "browser_ii/render_support.h"
#include "support/demo_server.h"
#include "support/task_outcome.h"
#include "ui/engine/view_harness.h"
#include "ui/kit/motion_policy.h"
#include "ui/kit/theme.h"
#include "widgets/browser/movie_details.h"
#include "widgets/browser/movie_details_dialog.h"

namespace ombrix {
namespace {

using platform::OJson;

// One row of the URL table. The four text fields count only when parses is true; rejected rows
// leave them empty because the loop moves on before comparing them.
struct RefCase {
  const char* url;
  bool parses;
  const char* server;
  const char* user;
  const char* password;
  const char* id;
};

// The accepted rows pin how a URL is taken apart. Outer spaces go, the kind matches in any letter
// case, and the path is split before percent decoding, so "p%40ss%2Fw" becomes the single password
// "p@ss/w". A plus sign stays a plus. A part whose escapes are malformed ("100%zz") or do not form
// valid UTF-8 ("%ff%fe") is kept exactly as written.
TEST(VodRefTest, ParsesMovieUrlsOnly) {
  const RefCase cases[] = {
      {"http://prov.tv:8080/movie/alice/secret/123.mkv", true, "http://prov.tv:8080", "alice", "secret", "123"},
      {"  https://prov.tv/MOVIE/alice/secret/77  ", true, "https://prov.tv", "alice", "secret", "77"},
      {"http://prov.tv/alice/secret/123", true, "http://prov.tv", "alice", "secret", "123"},
      {"http://prov.tv/alice/secret/123.mp4", true, "http://prov.tv", "alice", "secret", "123"},
      {"http://prov.tv/movie/al%20ice/p%40ss%2Fw/5.mp4", true, "http://prov.tv", "al ice", "p@ss/w", "5"},
      {"http://prov.tv/movie/alice/a+b/5.mp4", true, "http://prov.tv", "alice", "a+b", "5"},
      {"http://prov.tv/movie/alice/100%zz/5.mp4", true, "http://prov.tv", "alice", "100%zz", "5"},
      {"http://prov.tv/movie/alice/%ff%fe/5.mp4", true, "http://prov.tv", "alice", "%ff%fe", "5"},
      // Kinded live and series URLs answer nothing, without trying the bare form.
      {"http://prov.tv/live/alice/secret/123.ts", false, "", "", "", ""},
      {"http://prov.tv/series/alice/secret/123.mkv", false, "", "", "", ""},
      {"http://prov.tv/movie/alice/secret/123.mkv?token=1", false, "", "", "", ""},
      {"http://prov.tv/movie/alice/secret/123.mkv#x", false, "", "", "", ""},
      {"http://prov.tv/movie/alice/secret/12a.mkv", false, "", "", "", ""},
      {"http://prov.tv/movie/alice/secret/123.toolongext", false, "", "", "", ""},
      {"ftp://prov.tv/movie/alice/secret/123.mkv", false, "", "", "", ""},
      {"", false, "", "", "", ""},
  };
  for (const RefCase& c : cases) {
    SCOPED_TRACE(c.url);
    const auto ref = VodRef::parse(QString::fromUtf8(c.url));
    // A mismatch ends the test here, so the comparisons below never read an empty optional.
    ASSERT_EQ(ref.has_value(), c.parses);
    if (!ref) continue;
    EXPECT_EQ(ref->server, QString::fromUtf8(c.server));
    EXPECT_EQ(ref->user, QString::fromUtf8(c.user));
    EXPECT_EQ(ref->password, QString::fromUtf8(c.password));
    EXPECT_EQ(ref->streamId, QString::fromUtf8(c.id));
  }
}

// Takes the whole reply, with "info" and "movie_data" at the top level, so a case can also show
// what happens when either is missing or has the wrong type.
VodDetails detailsOf(const char* json) { return VodDetails::fromProviderInfo(platform::parseJson(std::string_view(json))); }

TEST(VodDetailsTest, RuntimeForms) {
  // Everything comes down to whole minutes: 5400 s is 90 min, so "1h 30m". Three clock parts read
  // as hours, minutes and seconds, two as minutes and seconds, so "95:00" is 95 min and "1:30"
  // drops to "1m". A bare number such as "120 min" is minutes. An unusable duration passes on to
  // "runtime" or "episode_run_time". Less than a minute (30 s) and 25 hours (90000 s) both give no
  // text, and a duration in movie_data is not read.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"info":{"duration_secs":5400}})", "1h 30m"},
      {R"({"info":{"duration_secs":"5400.4"}})", "1h 30m"},
      {R"({"info":{"duration":"01:30:00"}})", "1h 30m"},
      {R"({"info":{"duration":"95:00"}})", "1h 35m"},
      {R"({"info":{"duration":"1:30"}})", "1m"},
      {R"({"info":{"duration":"120 min"}})", "2h"},
      {R"({"info":{"duration":"","runtime":95}})", "1h 35m"},
      {R"({"info":{"duration":"n/a","episode_run_time":"48"}})", "48m"},
      {R"({"info":{"duration_secs":30}})", ""},
      {R"({"info":{"duration_secs":90000}})", ""},
      {R"({"info":{"duration":"1,5"}})", "1m"},
      {R"({"info":{"duration":"soon"}})", ""},
      {R"({"movie_data":{"duration_secs":5400}})", ""},
  };
  for (const auto& [json, runtime] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(detailsOf(json).runtime, QString::fromUtf8(runtime));
  }
}

TEST(VodDetailsTest, RatingYearAndTexts) {
  // Ratings print with one decimal on a scale of ten. A comma can be the decimal sign, but
  // "1,234.5" with both signs is refused. A zero or a value above ten counts as no rating, and the
  // five-point one is doubled instead: 4.5 gives "9.0" and "2" gives "4.0".
  const std::pair<const char*, const char*> ratings[] = {
      {R"({"info":{"rating":"7.25"}})", "7.3"},
      {R"({"info":{"rating":"6,5"}})", "6.5"},
      {R"({"info":{"rating":0,"rating_5based":4.5}})", "9.0"},
      {R"({"info":{"rating":11,"rating_5based":"2"}})", "4.0"},
      {R"({"info":{"rating":"1,234.5"}})", ""},
      {R"({"info":{}})", ""},
  };
  for (const auto& [json, rating] : ratings) {
    SCOPED_TRACE(json);
    EXPECT_EQ(detailsOf(json).rating, QString::fromUtf8(rating));
  }

  // Each field here takes a different route: a placeholder plot, a list of genres, a null director
  // and a full date.
  const VodDetails d = detailsOf(R"({"info":{"plot":"N/A","description":"A heist.","genre":["Crime","Drama"],
      "actors":"Al, Bob","director":null,"releasedate":"2010-05-12"},
      "movie_data":{"director":"Mann","cast":"ignored?"}})");
  // "N/A" cleans to empty, so the next key within info is tried. Falling back to movie_data is
  // stricter, as the genre case below shows.
  EXPECT_EQ(d.plot, "A heist.");
  EXPECT_EQ(d.genre, "Crime, Drama");
  // "cast" is missing in info, so movie_data's value wins before info's "actors".
  EXPECT_EQ(d.cast, "ignored?");
  // A null in info counts as missing, unlike a placeholder text, so movie_data may fill it.
  EXPECT_EQ(d.director, "Mann");
  EXPECT_EQ(d.year, "2010");

  // Only the first non-empty date text is read: no year there means no year at all.
  EXPECT_EQ(detailsOf(R"({"info":{"releasedate":"May","year":"1999"}})").year, "");
  // The year may stand anywhere inside the chosen text.
  EXPECT_EQ(detailsOf(R"({"info":{"year":"c. 1987"}})").year, "1987");
  // A present value that cleans to empty does not fall back to movie_data.
  EXPECT_EQ(detailsOf(R"({"info":{"genre":"-"},"movie_data":{"genre":"Drama"}})").genre, "");
  // Blocks of the wrong type, a string and an array here, read as empty instead of failing, and so
  // does a reply that could not be parsed at all.
  EXPECT_TRUE(detailsOf(R"({"info":"oops","movie_data":[1]})").isEmpty());
  EXPECT_TRUE(VodDetails::fromProviderInfo(std::nullopt).isEmpty());
  // In a title only a year in brackets counts, since a bare number may belong to the name.
  EXPECT_EQ(vodYearFromTitle("Heat (1995) [4K]"), "1995");
  EXPECT_EQ(vodYearFromTitle("Heat 1995"), "");
}

// The id is the same for every movie made here, so lookups that must stay apart need different
// stream URLs; the cache goes by the URL's server and stream id.
Channel movie(const QString& url, const QString& name = QStringLiteral("Heat")) {
  ChannelFields f;
  f.id = QStringLiteral("1");
  f.name = name;
  f.streamUrl = url;
  f.type = QStringLiteral("movie");
  return Channel(f);
}

// Drives the lookup service with a hand-set clock and a scripted provider. Each fetch that gets
// past the cache and the miss memory adds one entry to calls, so the size of calls tells whether
// an answer was remembered or asked for again.
class VodLookupTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Reads the member on each call, so a test moves the service's time just by changing now.
    service.setClock([this] { return now; });
    // The arguments are taken by value because this coroutine can suspend, and references could
    // dangle by the time it resumes. Its captures live in the closure, not in the coroutine frame,
    // so the closure and the fixture must outlast a fetch that is still waiting.
    service.setFetch([this](QString server, QString user, QString password, QString id)
                         -> platform::Task<std::optional<OJson>> {
      calls.push_back({server, user, password, id});
      if (hang) {
        // A local copy of the shared pointer keeps the event alive through the wait, even if the
        // test replaces hang meanwhile.
        auto gate = hang;
        co_await gate->wait();
      }
      // Read after the wait, so a held fetch answers with whatever reply contains when it is
      // released. The copy leaves reply in place for the next call.
      std::optional<OJson> answer = reply;
      co_return answer;
    });
  }
  // Runs one lookup to its end, so a test that holds the fetch back starts its lookup another way
  // and watches it from outside.
  std::optional<VodDetails> lookup(const QString& url, std::optional<VodCreds> creds = std::nullopt) {
    return testing::waitValue(service.lookup(movie(url), std::move(creds)));
  }

  VodDetailsService service;
  qint64 now = 1'000'000;
  // The default carries one real text, because a reply that cleans to nothing counts as a miss and
  // would not be cached.
  std::optional<OJson> reply = OJson::parse(R"({"info":{"plot":"Something"}})");
  // Null lets the fetch answer at once; a set pointer holds it until the event fires.
  AsyncEventPtr hang;
  struct Call {
    QString server, user, password, id;
  };
  std::vector<Call> calls;
};

TEST_F(VodLookupTest, CachesWithLeastRecentlyUsedEviction) {
  for (int i = 0; i < VodDetailsService::kMaxEntries; ++i)
    ASSERT_TRUE(lookup(QStringLiteral("http://p.tv/movie/u/p/%1.mp4").arg(i)));
  // Every id was new, so each lookup reached the provider once and the cache is now exactly full.
  ASSERT_EQ(calls.size(), size_t(VodDetailsService::kMaxEntries));
  // A hit makes entry 0 the newest: the 65th lookup evicts entry 1 instead.
  ASSERT_TRUE(lookup(QStringLiteral("http://p.tv/movie/u/p/0.mp4")));
  // The count has not moved, which proves the repeat of entry 0 came from the cache.
  EXPECT_EQ(calls.size(), size_t(VodDetailsService::kMaxEntries));
  ASSERT_TRUE(lookup(QStringLiteral("http://p.tv/movie/u/p/999.mp4")));
  EXPECT_EQ(service.cacheSize(), VodDetailsService::kMaxEntries);
  // Keys join server and stream id and leave the login out. The cache is asked directly because a
  // lookup of the evicted entry would fetch it again and push out another one.
  EXPECT_TRUE(service.cached(QStringLiteral("http://p.tv|0")));
  EXPECT_FALSE(service.cached(QStringLiteral("http://p.tv|1")));
}

TEST_F(VodLookupTest, MissesAreQuietForThirtySeconds) {
  // The provider does answer here, but its only text is a placeholder, so the details are empty
  // and the lookup is remembered as a miss.
  reply = OJson::parse(R"({"info":{"plot":"n/a"}})");
  EXPECT_FALSE(lookup(QStringLiteral("http://p.tv/movie/u/p/5.mp4")));
  now += 29'000;
  EXPECT_FALSE(lookup(QStringLiteral("http://p.tv/movie/u/p/5.mp4")));
  EXPECT_EQ(calls.size(), 1u);
  // Now 31 s after the miss, past the quiet period. The first repeat, at 29 s, was still answered
  // from memory without a fetch.
  now += 2'000;
  reply = OJson::parse(R"({"info":{"plot":"Back"}})");
  const auto d = lookup(QStringLiteral("http://p.tv/movie/u/p/5.mp4"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->plot, "Back");
  EXPECT_EQ(calls.size(), 2u);
  // No lookup at all for URLs that are not Xtream movie URLs.
  EXPECT_FALSE(lookup(QStringLiteral("http://p.tv/live/u/p/5.ts")));
  EXPECT_EQ(calls.size(), 2u);
}

// The account's server replaces the one in the URL only if user and password both match and the
// account names a server. The three lookups use different stream ids so that none can be answered
// from the cache.
TEST_F(VodLookupTest, AccountServerWinsOnlyForTheSameLogin) {
  // The URL's password is compared after decoding: "p%2B" becomes "p+" and equals the account's,
  // so the fetch goes to main.tv. In the next line the passwords differ, and in the third the
  // account has no server, so both stay on cdn.tv.
  ASSERT_TRUE(lookup(QStringLiteral("http://cdn.tv/movie/u/p%2B/1.mp4"), VodCreds{"https://main.tv", "u", "p+"}));
  ASSERT_TRUE(lookup(QStringLiteral("http://cdn.tv/movie/u/p/2.mp4"), VodCreds{"https://main.tv", "u", "other"}));
  ASSERT_TRUE(lookup(QStringLiteral("http://cdn.tv/movie/u/p/3.mp4"), VodCreds{"", "u", "p"}));
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].server, "https://main.tv");
  EXPECT_EQ(calls[0].password, "p+");
  EXPECT_EQ(calls[1].server, "http://cdn.tv");
  EXPECT_EQ(calls[2].server, "http://cdn.tv");
}

// Two clocks are at work. FakeClock drives the fetch time limit, while the service's own now
// stands still, so the miss recorded at the limit is still fresh when the last lookup asks again.
TEST_F(VodLookupTest, SlowProviderCountsAsMissAfterSixSeconds) {
  platform::FakeClock clock;
  hang = std::make_shared<AsyncEvent>();
  auto out = std::make_shared<testing::TaskOutcome<std::optional<VodDetails>>>();
  auto running = testing::captureInto(service.lookup(movie(QStringLiteral("http://p.tv/movie/u/p/9.mp4")), std::nullopt), out);
  // Lets the lookup reach the held fetch before any time passes; the limit has to be running for
  // the advance to count against it.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // One millisecond short of the limit the lookup must still be waiting, and the single
  // millisecond that follows ends it. Together they pin the exact boundary.
  clock.advance(VodDetailsService::kFetchLimitMs - 1);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(out->finished);
  clock.advance(1);
  for (int i = 0; i < 10 && !out->finished; ++i) QCoreApplication::processEvents();
  ASSERT_TRUE(out->finished);
  // The outer value is the finished task's result; the inner optional is empty, which is how a
  // miss is reported.
  EXPECT_FALSE(out->value->has_value());
  // The late answer still completes into nothing harmful.
  hang->set();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // The late answer did not enter the cache: the same URL is still a miss, and no second fetch was
  // made.
  EXPECT_FALSE(lookup(QStringLiteral("http://p.tv/movie/u/p/9.mp4")));
  EXPECT_EQ(calls.size(), 1u);
}

TEST(MovieDetailsRenderTest, TheDialogWithTheDemoMoviesDetailsAtBothSizes) {
  // The environment is shared by the whole process, so the flag is put back at the end for the
  // tests that follow.
  kit::UiEnvironment::instance().setReduceMotion(true);
  test::DemoServer demo;
  const auto& config = demo.catalog().config();
  const demo::Item& movie = demo.catalog().movies.front();
  ChannelFields f;
  f.id = QString::number(movie.id);
  f.name = QString::fromStdString(movie.name);
  // The login in the URL is the same as in creds below, so the lookup uses the account's server,
  // which here is the demo server as well.
  f.streamUrl = QString::fromStdString(demo.baseUrl() + "/movie/" + config.user + "/" + config.pass + "/" +
                                       std::to_string(movie.id) + ".mp4");
  f.type = QStringLiteral("movie");
  const VodCreds creds{QString::fromStdString(demo.baseUrl()), QString::fromStdString(config.user),
                       QString::fromStdString(config.pass)};
  MovieDetailsDialog dialog(Channel(f), creds, AppLocalizations(QLocale(QLocale::English)));
  QElapsedTimer waited;
  waited.start();
  // The answer arrives through the event loop, so the loop keeps it turning. The limit is 30 s of
  // real time, which turns a lost answer into a failure instead of a hang.
  while (dialog.loading() && waited.elapsed() < 30000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  ASSERT_FALSE(dialog.loading());
  // Loading also ends on a miss, so this makes sure there are details to draw.
  ASSERT_TRUE(dialog.hasBody());
  for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
    browser_ii::renderView(&dialog, QUrl(QStringLiteral("qrc:/widgets/browser/qml/MovieDetailsDialog.qml")), size,
                           QStringLiteral("movie_details"), [](QQuickItem* root, bool rtl) {
                             // Mirrored, every line starts at the start edge.
                             const QStringList off = browser_ii::offStartEdge(root, rtl);
                             EXPECT_TRUE(off.isEmpty()) << off.join(QStringLiteral("; ")).toStdString();
                             // Both buttons carry their labels.
                             for (const char* name : {"movie-details-play", "movie-details-close"}) {
                               QQuickItem* button = browser_ii::findNamed(root, QString::fromLatin1(name));
                               // Inside the callback a failed assertion leaves only the callback;
                               // the remaining renders still run.
                               ASSERT_NE(button, nullptr) << name;
                               EXPECT_GT(button->height(), 40) << name;
                             }
                           });
  }
  kit::UiEnvironment::instance().setReduceMotion(false);
}

// The focused button draws the glow ring, the other the hairline: Cancel first, Up moves it to
// Play. Read off the drawn view while the dialog sits in a real navigator's focus tree.
TEST(MovieDetailsRenderTest, TheFocusedButtonDrawsTheRing) {
  ui::ViewHarness h;
  h.navigator().show(std::make_unique<ui::Route>(QStringLiteral("home")));  // the page under the dialog
  ChannelFields f;
  f.id = QStringLiteral("7");
  f.name = QStringLiteral("Night Train (2019)");
  f.type = QStringLiteral("movie");
  MovieDetailsDialog* dialog = nullptr;
  // The dialog pointer is checked right after this without running any events, so show must fill
  // it before its task first suspends. The task itself finishes only when the dialog closes.
  auto shown = MovieDetailsDialog::show(kit::DialogHost{&h.navigator(), &h.focus(), &h.frames(), &h.metrics()},
                                        Channel(f), std::nullopt, AppLocalizations(QLocale(QLocale::English)),
                                        &dialog);
  auto out = std::make_shared<testing::TaskOutcome<bool>>();
  auto running = testing::captureInto(std::move(shown), out);
  ASSERT_NE(dialog, nullptr);
  h.endFrame();

  // Returns colour and width of the first direct child with a visible border. Children without a
  // border object, or with width 0, are passed over. If nothing is found the width is 0, which
  // fails both the 2 and the 1 expected below.
  const auto ring = [](QQuickItem* root, const char* name) -> std::pair<QColor, double> {
    QQuickItem* button = browser_ii::findNamed(root, QString::fromLatin1(name));
    if (!button) return {};
    for (QQuickItem* child : button->childItems())
      if (auto* pen = child->property("border").value<QObject*>()) {
        const double width = pen->property("width").toDouble();
        if (width > 0) return {pen->property("color").value<QColor>(), width};
      }
    return {};
  };
  const QColor accent = kit::ThemeController::instance().accent();
  struct Step {
    const char* key;
    const char* focused;
    const char* other;
  };
  // The first step presses nothing and checks where focus starts. In the second, the key text only
  // marks that a key is due; the tap itself is always Up.
  for (const Step& step : {Step{nullptr, "movie-details-close", "movie-details-play"},
                           Step{"up", "movie-details-play", "movie-details-close"}}) {
    SCOPED_TRACE(step.focused);
    if (step.key) {
      // Goes just past the dialog's guard time, so the step does not depend on how keys are
      // treated within it.
      h.advance(kit::kDialogGuardMs + 1);
      h.tap(ui::keys::ArrowUp);
    }
    // Checked before drawing, so a wrong focus is not mistaken for a wrongly drawn ring.
    ASSERT_EQ(dialog->focusId(), QString::fromLatin1(step.focused));
    browser_ii::renderView(dialog, QUrl(QStringLiteral("qrc:/widgets/browser/qml/MovieDetailsDialog.qml")),
                           QSize(1280, 720), QStringLiteral("movie_details_focus_%1").arg(step.focused),
                           [&](QQuickItem* root, bool) {
                             const auto on = ring(root, step.focused);
                             const auto off = ring(root, step.other);
                             EXPECT_EQ(on.first, accent);
                             EXPECT_DOUBLE_EQ(on.second, 2);
                             EXPECT_NE(off.first, accent);
                             EXPECT_DOUBLE_EQ(off.second, 1);
                           });
  }
  h.advance(kit::kDialogGuardMs + 1);
  const ui::KeyResult back = h.tap(ui::keys::Escape);
  EXPECT_EQ(back, ui::KeyResult::Handled);
  // The route is gone as soon as the key is handled, while the task's result may take longer. The
  // loop below therefore gives it up to 20 rounds of 50 ms, one second of harness time, with
  // frames and events.
  EXPECT_EQ(h.navigator().routeNames(), QStringList{QStringLiteral("home")});
  for (int i = 0; i < 20 && !out->finished; ++i) {
    h.advance(50);
    h.endFrame();
    QCoreApplication::processEvents();
  }
  EXPECT_TRUE(out->finished);
}

// In Arabic the buttons' labels ("تشغيل") stand taller than their icons: each icon stays
// level with its label, at both sizes and both directions.
TEST(MovieDetailsRenderTest, InArabicTheIconsStandLevelWithTheirLabels) {
  kit::UiEnvironment::instance().setReduceMotion(true);
  ChannelFields f;
  f.id = QStringLiteral("7");
  f.name = QStringLiteral("قطار الليل (2019)");
  f.type = QStringLiteral("movie");
  // The channel has no stream URL, so there is no provider to ask and the dialog can be drawn
  // without waiting for a load.
  MovieDetailsDialog dialog(Channel(f), std::nullopt, AppLocalizations(QLocale(QLocale::Arabic)));
  for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
    browser_ii::renderView(&dialog, QUrl(QStringLiteral("qrc:/widgets/browser/qml/MovieDetailsDialog.qml")), size,
                           QStringLiteral("movie_details_ar"), [](QQuickItem* root, bool) {
                             // Measured in scene coordinates, because icon and label may have
                             // different parents and their own y values would then not compare.
                             const auto middle = [](QQuickItem* item) {
                               return item->mapToScene(QPointF(0, item->height() / 2)).y();
                             };
                             for (const char* name : {"movie-details-play", "movie-details-close"}) {
                               QQuickItem* button = browser_ii::findNamed(root, QString::fromLatin1(name));
                               ASSERT_NE(button, nullptr) << name;
                               // Searched within the button, since both buttons use the same names
                               // for their icon and label.
                               QQuickItem* icon = browser_ii::findNamed(button, QStringLiteral("movie-details-icon"));
                               QQuickItem* label = browser_ii::findNamed(button, QStringLiteral("movie-details-label"));
                               ASSERT_TRUE(icon && label) << name;
                               // Keeps the next check meaningful: with equal heights, items
                               // aligned at the top would also have level middles. The middles may
                               // differ by at most 1.5 units.
                               EXPECT_GT(label->height(), icon->height()) << name;
                               EXPECT_NEAR(middle(icon), middle(label), 1.5) << name;
                             }
                           });
  }
  kit::UiEnvironment::instance().setReduceMotion(false);
}

}  // namespace
}  // namespace ombrix
