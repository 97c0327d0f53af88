// The continue-watching resolver's answers and the continue-watching player's hand-over.
#include <QCoro/QCoroTask>

#include "apply_support.h"
#include "services/cw/continue_player.h"
#include "platform/async_event.h"
#include "services/cw/cw_resolver.h"

namespace ombrix::cloudsync_test {
namespace {

// Base of the active line; links under it with ann/pw are this device's own.
const QString kCwServer = QStringLiteral("http://prov.example:8080");

// Answers the resolver from plain fields, which a test changes between two calls to steer the
// outcome.
class FakeCwHost final : public CwResolverHost {
public:
  QList<SyncLine> all;
  std::optional<SyncLine> active;
  // The resolver remembers a title it did not find for one revision, so raising this makes it
  // search again.
  qint64 revision = 1;
  bool moviesLoaded = true, seriesLoaded = true;
  ChannelList catalogue;  // movies and series by URL and by name
  // Passed on with the search result; false imitates a search that was cut short, where no hits
  // prove nothing.
  bool complete = true;
  std::optional<platform::OJson> info;
  int searches = 0;

  std::pair<std::optional<SyncLine>, QList<SyncLine>> lines() const override { return {active, all}; }
  qint64 sectionsRevision() const override { return revision; }
  // Any kind other than "movie" is answered with the series flag.
  bool kindLoaded(const QString& kind) const override { return kind == "movie" ? moviesLoaded : seriesLoaded; }
  platform::Task<ChannelList> resolveChannelsByUrls(QStringList urls) override { return byUrl(catalogue, urls); }
  platform::Task<CwSearch> searchTitles(QString kind, QString query, QString, int) override {
    // Counted on request, which lets a test prove that an answer came from memory.
    ++searches;
    return byName(catalogue, kind, query, complete);
  }
  platform::Task<std::optional<platform::OJson>> seriesInfo(QString) override { return reply(info); }
  std::optional<Creds> creds() const override { return Creds{kCwServer, QStringLiteral("ann"), QStringLiteral("pw")}; }

private:
  static platform::Task<ChannelList> byUrl(ChannelList from, QStringList urls) {
    ChannelList out;
    for (const Channel& c : from)
      if (urls.contains(c.streamUrl())) out << c;
    co_return out;
  }
  static platform::Task<CwSearch> byName(ChannelList from, QString kind, QString query, bool complete) {
    CwSearch s;
    const QString type = kind == "series" ? QStringLiteral("series") : QStringLiteral("movie");
    // The title is reduced to its key but the query is compared as given, so the caller must pass
    // a query already in key form.
    for (const Channel& c : from)
      if (c.type() == type && FavMatch::titleKey(c.name()).contains(query)) s.rows << c;
    s.complete = complete;
    co_return s;
  }
  static platform::Task<std::optional<platform::OJson>> reply(std::optional<platform::OJson> v) { co_return v; }
};

Channel cwChannel(const QString& id, const QString& name, const QString& url, const char* type,
                  const std::optional<QString>& group = std::nullopt) {
  ChannelFields f;
  f.id = id;
  f.name = name;
  f.streamUrl = url;
  f.type = QString::fromLatin1(type);
  f.groupTitle = group;
  return Channel(std::move(f));
}

class CwResolverTest : public ::testing::Test {
protected:
  void SetUp() override {
    host = std::make_shared<FakeCwHost>();
    host->active = SyncLine::tryCreate(kCwServer, QStringLiteral("ann"), QStringLiteral("pw"));
    // Relies on tryCreate having accepted the line above. Tests add further lines to make other
    // providers known.
    host->all = {*host->active};
    resolver = std::make_unique<CwResolver>(host);
  }
  // Blocks until the resolver has answered, so tests compare plain values; the answer is a variant
  // of playable, ambiguous, undecided or not here.
  CwResolution resolve(const Channel& row, const std::optional<platform::OJson>& extras = std::nullopt) {
    return QCoro::waitFor(resolver->resolve(CwResolver::Entry::of(row, extras), false));
  }
  std::shared_ptr<FakeCwHost> host;
  std::unique_ptr<CwResolver> resolver;
};

TEST_F(CwResolverTest, OwnLinksPlayAndOtherAccountsAreFoundOrRebuilt) {
  const QString own = kCwServer + QStringLiteral("/movie/ann/pw/77.mp4");
  const auto mine = resolve(cwChannel("77", "Heat (1995)", own, "movie"));
  ASSERT_TRUE(std::holds_alternative<CwPlayable>(mine));
  EXPECT_EQ(std::get<CwPlayable>(mine).via, CwVia::own);
  // An unknown provider's link counts as own.
  const auto unknown = resolve(cwChannel("1", "Heat (1995)", "http://nowhere.example/movie/x/y/1.mp4", "movie"));
  // std::get throws if the answer is of another type, so this also checks that the row is
  // playable.
  EXPECT_EQ(std::get<CwPlayable>(unknown).via, CwVia::own);

  // Another account of this provider: the same stream id on the own line.
  host->catalogue << cwChannel("77", "Heat (1995)", own, "movie");
  // Same server and stream id 77 but bob's account: the answer must carry ann's link from the
  // catalogue, not the one in the row.
  const auto other = resolve(cwChannel("77", "Heat (1995)", kCwServer + "/movie/bob/x/77.mp4", "movie"));
  ASSERT_TRUE(std::holds_alternative<CwPlayable>(other));
  EXPECT_EQ(std::get<CwPlayable>(other).via, CwVia::sameId);
  EXPECT_EQ(std::get<CwPlayable>(other).channel.streamUrl(), own);
}

TEST_F(CwResolverTest, ReasonsNoNameNeedsCatalogAmbiguousAndNotHereWithMemo) {
  // With no title and no link there is nothing to look for, so the answer is undecided.
  const auto noName = resolve(cwChannel("cwx_1", "", "", "movie"));
  EXPECT_EQ(std::get<CwUndecided>(noName).why, CwWhy::noName);

  // While the movies are not loaded a miss means nothing, so the resolver must hold back instead
  // of reporting the title as gone.
  host->moviesLoaded = false;
  const Channel foreign = cwChannel("5", "Alien (1979)", kCwServer + "/movie/bob/x/5.mp4", "movie");
  EXPECT_EQ(std::get<CwUndecided>(resolve(foreign)).why, CwWhy::needsCatalog);
  host->moviesLoaded = true;

  host->catalogue << cwChannel("9", "Alien (1979)", kCwServer + "/movie/ann/pw/9.mp4", "movie")
                  << cwChannel("10", "Alien (1979)", kCwServer + "/movie/ann/pw/10.mp4", "movie");
  const Channel elsewhere = cwChannel("5", "Alien (1979)", "http://gone.example/movie/z/z/5.mp4", "movie");
  // Makes gone.example a known provider. Without this line its link would count as own, as in the
  // test above, and no search would take place.
  host->all << *SyncLine::tryCreate(QStringLiteral("http://gone.example"), QStringLiteral("me"), QStringLiteral("p"));
  // Two copies of the title: the matcher either asks or breaks the tie; found by identity.
  const auto twice = resolve(elsewhere);
  EXPECT_TRUE(std::holds_alternative<CwAmbiguous>(twice) ||
              (std::holds_alternative<CwPlayable>(twice) && std::get<CwPlayable>(twice).via == CwVia::identity));

  host->catalogue.clear();
  host->complete = false;
  EXPECT_EQ(std::get<CwUndecided>(resolve(elsewhere)).why, CwWhy::network);  // an unfinished search
  host->complete = true;
  // The revision is unchanged since the unfinished search, so that result was not remembered; a
  // complete search without hits is conclusive.
  EXPECT_TRUE(std::get<CwNotHere>(resolve(elsewhere)).conclusive);
  // Taken after the conclusive miss, so the next identical question must leave it unchanged.
  const int searches = host->searches;
  EXPECT_TRUE(std::holds_alternative<CwNotHere>(resolve(elsewhere)));
  EXPECT_EQ(host->searches, searches);  // remembered for this revision
  host->revision = 2;
  resolve(elsewhere);
  EXPECT_GT(host->searches, searches);
}

TEST_F(CwResolverTest, AnEpisodeIsPickedFromTheSeriesInfo) {
  host->catalogue << cwChannel("s1", "Dark Waters", kCwServer + "/series/ann/pw/s1", "series", QStringLiteral("Drama"));
  // Season keys come padded and episode numbers as number or string, so "02" and "5" must match
  // S02 E05. The entry without an id cannot be turned into a link.
  host->info = platform::OJson::parse(R"({"episodes":{"01":[{"id":"500","episode_num":4,"title":"Four"}],
      "02":[{"id":"601","episode_num":"5","title":"Five","container_extension":"mkv"},{"title":"no id"}]}})");
  const Channel row = cwChannel("ep_9", "Dark Waters S02 E05 · Five", "http://gone.example/series/z/z/9.mkv", "series");
  host->all << *SyncLine::tryCreate(QStringLiteral("http://gone.example"), QStringLiteral("me"), QStringLiteral("p"));
  const auto answer = resolve(row);
  ASSERT_TRUE(std::holds_alternative<CwPlayable>(answer));
  const CwPlayable& p = std::get<CwPlayable>(answer);
  EXPECT_EQ(p.via, CwVia::identity);
  // Built from the active line, the episode id 601 and its container extension, not from the link
  // in the row.
  EXPECT_EQ(p.channel.streamUrl(), kCwServer + "/series/ann/pw/601.mkv");
  // The title is put together again from the series name and the episode info, hence E5 where the
  // row had E05.
  EXPECT_EQ(p.channel.name(), QStringLiteral("Dark Waters S02 E5 \u00b7 Five"));
  EXPECT_TRUE(p.categoryVerified);

  host->info = platform::OJson::parse(R"({"episodes":{"2":[{"title":"no id"}]}})");
  // A new revision keeps answers remembered for the old one out of the way.
  host->revision = 3;
  // The series is found but its episode has no id, so the miss is not final.
  EXPECT_FALSE(std::get<CwNotHere>(resolve(row)).conclusive);
}

// A finished task for openPlayer to return, which keeps that lambda an ordinary function and not a
// coroutine with captures.
platform::Task<void> cwDone() { co_return; }

TEST(ContinuePlayerTest, LiveRowsOpenAtOnceAndPeerLinksAreChecked) {
  ContinuePlayer::Deps deps;
  QStringList messages;
  deps.showMessage = [&](const QString& key) { messages << key; };
  // No row has a stored entry, so the player must decide from the channel alone.
  deps.storedEntry = [](const QString&) -> std::optional<ContinuePlayer::Stored> { return std::nullopt; };
  ContinuePlayer player(deps);
  QStringList opened;
  auto openPlayer = [&](Channel c) -> platform::Task<void> {
    opened << c.streamUrl();
    return cwDone();
  };
  // The first opens directly. The movie has no link and cannot be resolved, and the file link is
  // refused, so these two end in a message and not in the player.
  QCoro::waitFor(player.open(nullptr, cwChannel("1", "News", "http://a.example/live/u/p/1.ts", "live"), openPlayer));
  QCoro::waitFor(player.open(nullptr, cwChannel("2", "Heat", "", "movie"), openPlayer));
  QCoro::waitFor(player.open(nullptr, cwChannel("3", "Evil", "file:///etc/passwd", "live"), openPlayer));
  EXPECT_EQ(opened, QStringList{QStringLiteral("http://a.example/live/u/p/1.ts")});
  EXPECT_EQ(messages, (QStringList{QStringLiteral("cwResolveFailedMessage"), QStringLiteral("favUnavailableMessage")}));
  // Refused opens must free the player as well, or later presses would be ignored.
  EXPECT_FALSE(player.busy());
  EXPECT_EQ(ContinuePlayer::reasonOf(QStringLiteral("unavail:s:abc")), FavUnavailableReason::similar);
}

// Holds the permission back until the event is set, then grants it. The pointer is taken by value
// so the event lives as long as the wait.
platform::Task<bool> cwGateAfter(AsyncEventPtr gate) {
  co_await gate->wait();
  co_return true;
}

TEST(ContinuePlayerTest, RouterGetsTheScreenAndAGoneScreenStopsTheOpen) {
  auto gate = std::make_shared<AsyncEvent>();
  ContinuePlayer::Deps deps;
  deps.ensureAllowedEntry = [gate](Channel) { return cwGateAfter(gate); };
  QList<std::pair<QObject*, QString>> routed;
  // With a router set, the open ends here, so the tests can pass an empty openPlayer.
  deps.route = [&routed](QObject* context, Channel c, ContinuePlayer::OpenPlayer) {
    routed.append({context, c.streamUrl()});
  };
  ContinuePlayer player(deps);
  const Channel live = cwChannel("1", "News", "http://a.example/live/u/p/1.ts", "live");

  // The screen goes while the PIN prompt is up: nothing opens, the player is free again.
  auto screen = std::make_unique<QObject>();
  auto first = player.open(screen.get(), live, {});
  // The open has already started and is waiting at the gate when the call returns.
  EXPECT_TRUE(player.busy());
  auto pressedAgain = player.open(screen.get(), live, {});
  EXPECT_TRUE(pressedAgain.isReady());  // a second press while busy does nothing
  // The screen must go before the gate is set; in the other order the open could continue while
  // its screen still exists.
  screen.reset();
  gate->set();
  QCoro::waitFor(std::move(first));
  EXPECT_TRUE(routed.isEmpty());
  EXPECT_FALSE(player.busy());

  // A screen that stays: the router gets it with the channel.
  QObject shown;
  // Nothing sets the gate again, so this open relies on it staying set from the first part.
  QCoro::waitFor(player.open(&shown, live, {}));
  ASSERT_EQ(routed.size(), 1);
  EXPECT_EQ(routed.first().first, &shown);
  EXPECT_EQ(routed.first().second, live.streamUrl());
}

}  // namespace
}  // namespace ombrix::cloudsync_test
