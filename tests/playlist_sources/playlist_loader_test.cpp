// The universal loader's choice of source and its fallback rules (with recording sources), and
// whole loads of the demo provider's M3U playlist through the real download and parser.
#include "services/playlists/universal_playlist_loader.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cctype>

#include "platform/app_dirs.h"
#include "services/m3u/network_service.h"
#include "sources_helpers.h"
#include "support/demo_server.h"

using namespace ombrix;
using platform::OJson;

namespace {

// Live items get the ids "0", "1" and so on and no type, movies get "m0", "m1" and the type
// "movie". The tests only compare the two counts, so each source needs a different pair for its
// answer to be recognised.
PlaylistData loaderPlaylist(int live, int movies) {
  PlaylistData d;
  for (int i = 0; i < live; ++i) d.liveTv << Channel(ChannelFields{.id = QString::number(i)});
  for (int i = 0; i < movies; ++i) d.movies << Channel(ChannelFields{.id = "m" + QString::number(i), .type = "movie"});
  return d;
}

// One source's scripted answer: a failure text, or a playlist.
struct Scripted {
  // Any text here makes the source fail; while it is empty, the playlist below is the answer, even
  // one without items.
  QString error;
  PlaylistData data;
};

// The answer is taken by value, so the coroutine owns its copy and a test may change the fixture's
// script afterwards. Because of the co_return this is a coroutine, so the throw ends up in the
// task and reaches whoever awaits it, not the caller that creates it.
platform::Task<PlaylistData> answerWith(Scripted s) {
  if (!s.error.isEmpty()) throw PlaylistSourceError(s.error);
  co_return s.data;
}

class LoaderRulesTest : public ::testing::Test {
protected:
  // The lambdas capture the fixture and read its scripts only when a source is asked, so a test
  // can change m3u or xtream between two loads without building a new loader.
  LoaderRulesTest()
      : loader(PlaylistSources{
            [this](QString url, platform::CancelToken) {
              // Both sources write to the same list, at the moment they are asked. It therefore
              // shows the order of the attempts as well as which ones were made, including those
              // that then fail.
              calls << "m3u " + url;
              return answerWith(m3u);
            },
            [this](XtreamCredentials c, platform::CancelToken) {
              calls << "xtream " + c.baseUrl + " " + c.username + " " + c.password;
              return answerWith(xtream);
            }}) {}

  // "ok L<live> M<movies>" or the failure text.
  QString load(const OJson& input) {
    // Turning a failure into its text lets one EXPECT_EQ cover both outcomes, and a test that
    // expects success shows the failure message when it breaks.
    try {
      const PlaylistData d = test::waitRethrow(loader.load(input));
      return QStringLiteral("ok L%1 M%2").arg(d.liveCount()).arg(d.movieCount());
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    }
  }

  // By default M3U answers as "ok L2 M0" and the account as "ok L1 M1", so the text alone tells
  // which source won.
  Scripted m3u{{}, loaderPlaylist(2, 0)};
  Scripted xtream{{}, loaderPlaylist(1, 1)};
  QStringList calls;
  UniversalPlaylistLoader loader;
};

}  // namespace

TEST_F(LoaderRulesTest, InputShapes) {
  EXPECT_EQ(load({{"m3u_content", "  \n "}}), "Selected file is empty");
  // The .ts link is counted as live and the .mkv link as a movie. This equals the account's
  // scripted answer, so the check that no source was called is what proves the text itself was
  // parsed.
  EXPECT_EQ(load({{"m3u_content", "#EXTM3U\n#EXTINF:-1,A\nhttp://h/a.ts\n#EXTINF:-1,F\nhttp://h/f.mkv\n"}}), "ok L1 M1");
  EXPECT_TRUE(calls.isEmpty());
  EXPECT_EQ(load({{"m3u_content", 5}}), "Invalid URL format");  // not text: read by the later rules
  // The account's address loses its trailing slash and the user name its outer spaces before the
  // client sees them. takeLast also removes the entry, which lets the final isEmpty cover all
  // later loads.
  EXPECT_EQ(load({{"url", "http://host:8080/"}, {"username", " u "}, {"password", "p"}}), "ok L1 M1");
  EXPECT_EQ(calls.takeLast(), "xtream http://host:8080 u p");
  // A password of only spaces does not make an account, so the Xtream source must not be asked
  // even though the address and user name are usable.
  EXPECT_EQ(load({{"url", "http://host:8080/"}, {"username", "u"}, {"password", " "}}), "Invalid URL format");
  EXPECT_EQ(load(""), "Playlist input is empty");
  EXPECT_EQ(load(nullptr), "Playlist input is empty");
  EXPECT_EQ(load("ftp:/x"), "Invalid URL format");
  EXPECT_EQ(load("host/list.m3u"), "Invalid URL format");
  EXPECT_TRUE(calls.isEmpty());
}

TEST_F(LoaderRulesTest, XtreamLinksNeverDownloadTheM3u) {
  EXPECT_EQ(load("http://host/get.php?username=u&password=p&type=m3u_plus"), "ok L1 M1");
  // The outer spaces are cut off, scheme and host are lower-cased and port 8080 stays. In the
  // login "+" stands for a space and "%26" for "&", so the client must receive "u 1" and "&p".
  EXPECT_EQ(load(" HTTP://Host:8080/player_api.php?username=u+1&password=%26p "), "ok L1 M1");
  EXPECT_EQ(calls, QStringList({"xtream http://host u p", "xtream http://host:8080 u 1 &p"}));
  calls.clear();
  EXPECT_EQ(load("http://host/get.php?username=u"), "get.php URL missing username/password");
  // "%20" decodes to a single space, which counts as missing just like the absent password above.
  // The message names the endpoint found in the link, and neither source is asked.
  EXPECT_EQ(load("http://host/player_api.php?username=u&password=%20"), "player_api.php URL missing username/password");
  EXPECT_TRUE(calls.isEmpty());
}

TEST_F(LoaderRulesTest, M3uLinkWithALoginTriesTheAccountFirst) {
  // The account address drops :80, the default port of http, while the M3U source must get the
  // link exactly as given, port included.
  const char* link = "http://host:80/list?username=u&password=p&type=m3u";
  xtream.data = loaderPlaylist(0, 0);  // an empty catalogue counts as no answer
  EXPECT_EQ(load(link), "ok L2 M0");
  EXPECT_EQ(calls, QStringList({"xtream http://host u p", QString("m3u ") + link}));
  calls.clear();
  // Movies alone are enough for the account's answer to count, so the M3U source is not asked at
  // all.
  xtream.data = loaderPlaylist(0, 3);
  EXPECT_EQ(load(link), "ok L0 M3");
  EXPECT_EQ(calls, QStringList({"xtream http://host u p"}));
  calls.clear();
  xtream.error = "Invalid Xtream credentials";
  // When both fail, the M3U failure is the one reported: its leading "Exception: " is cut off and
  // the account's own message does not appear.
  m3u.error = "Exception: Provider is blocking all requests. Error: 403 Preview: no";
  EXPECT_EQ(load(link), "M3U flow failed after Xtream fallback: Provider is blocking all requests. Error: 403 Preview: no");
  calls.clear();
  // Login names present but blank: no account to try.
  EXPECT_EQ(load("http://host/x?username=&password=&type=m3u"),
            "M3U flow failed after Xtream fallback: Provider is blocking all requests. Error: 403 Preview: no");
  EXPECT_EQ(calls, QStringList({"m3u http://host/x?username=&password=&type=m3u"}));
  calls.clear();
  // The login rides behind the file name: not M3U-looking, so M3U comes first and wins.
  m3u.error.clear();
  // The account is still scripted to fail from the steps above, so this success can only come from
  // the M3U source.
  EXPECT_EQ(load("http://host:80/list.m3u?username=u&password=p"), "ok L2 M0");
  EXPECT_EQ(calls, QStringList({"m3u http://host:80/list.m3u?username=u&password=p"}));
}

TEST_F(LoaderRulesTest, PlainM3uLinkFailsWithTheDownloadsOwnMessage) {
  // With no login in the link there was no account attempt to mention, so the text must arrive
  // without the "M3U flow failed after Xtream fallback" prefix.
  m3u.error = "Provider is blocking all requests. Error: -1 Preview: timed out";
  EXPECT_EQ(load("http://host/list.m3u"), m3u.error);
  EXPECT_EQ(load("http://host/x?type=m3u"), m3u.error);
  EXPECT_EQ(calls, QStringList({"m3u http://host/list.m3u", "m3u http://host/x?type=m3u"}));
}

TEST_F(LoaderRulesTest, OtherAddressesTryM3uThenTheAccountTheyName) {
  m3u.error = "Exception: boom";
  EXPECT_EQ(load("http://host/playlist?token=x"), "boom");
  EXPECT_EQ(calls, QStringList({"m3u http://host/playlist?token=x"}));
  calls.clear();
  // M3U still fails here, and the login in the query is what makes a second attempt possible; the
  // link with only a token above ended with "boom".
  EXPECT_EQ(load("http://host/playlist?username=u&password=p"), "ok L1 M1");
  EXPECT_EQ(calls, QStringList({"m3u http://host/playlist?username=u&password=p", "xtream http://host u p"}));
  xtream.error = "HTTP 503 for get_account_info";
  // With both attempts failed, both messages are joined, M3U first and again without its
  // "Exception: " prefix.
  EXPECT_EQ(load("http://host/playlist?username=u&password=p"), "M3U failed: boom | Xtream failed: HTTP 503 for get_account_info");
  m3u.error.clear();
  EXPECT_EQ(load("http://host/playlist?username=u&password=p"), "ok L2 M0");
}

TEST(XtreamCredentials, FromPlaylistAddresses) {
  const auto c = UniversalPlaylistLoader::credentialsFromPlaylistUrl("HTTP://Host/Player_API.php?username=%20u%20&password=p");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (XtreamCredentials{"http://host", "u", "p"}));
  // When a parameter is repeated the last one wins, so "b" is the user name. Port 8443 is not the
  // default of https and is kept.
  EXPECT_EQ(UniversalPlaylistLoader::credentialsFromPlaylistUrl("https://h:8443/get.php?username=a&username=b&password=x"),
            (XtreamCredentials{"https://h:8443", "b", "x"}));
  // The login alone is not enough: the path has to end in one of the two Xtream endpoints, and the
  // next case shows that a host is needed too.
  EXPECT_FALSE(UniversalPlaylistLoader::credentialsFromPlaylistUrl("http://h/list.m3u?username=a&password=b"));
  EXPECT_FALSE(UniversalPlaylistLoader::credentialsFromPlaylistUrl("/get.php?username=a&password=b"));
  EXPECT_FALSE(UniversalPlaylistLoader::credentialsFromPlaylistUrl("  "));
  // A numeric user name is accepted as its text, "7", and the path of the address stays, without
  // its trailing slash.
  EXPECT_EQ(UniversalPlaylistLoader::credentialsFromObject({{"url", "http://x/panel/"}, {"username", 7}, {"password", "p"}}),
            (XtreamCredentials{"http://x/panel", "7", "p"}));
}

// The demo provider's M3U playlist through the real download, the backend fallback, the file
// parser and the recategorising.
class DemoM3uLoadTest : public ::testing::Test {
protected:
  // The demo member is already running when this body executes, so its address can be handed over
  // through the environment. The variables must be set before a test starts its load.
  DemoM3uLoadTest() {
    qputenv("OMBRIX_API_BASE", QByteArray::fromStdString(demo.apiBase()));
    qputenv("OMBRIX_API_KEY", QByteArray::fromStdString(demo.apiKey()));
  }
  // The environment belongs to the whole process; left set, it would point later tests at a server
  // that no longer exists.
  ~DemoM3uLoadTest() override {
    qunsetenv("OMBRIX_API_BASE");
    qunsetenv("OMBRIX_API_KEY");
  }
  void expectDemoCatalog(const PlaylistData& d) {
    EXPECT_EQ(d.name, "M3U");
    qsizetype live = 0;  // separator rows ("##### NEWS #####") are no items
    for (const auto& item : demo.catalog().live) {
      const std::string& n = item.name;
      // A name is a separator if it is just "#" or has no letter or digit after the "#". "#####
      // NEWS #####" is skipped, while "#1 Hits" would count. The cast is needed because isalnum is
      // undefined for negative char values.
      live += !(!n.empty() && n[0] == '#' && (n.size() == 1 || !std::isalnum(static_cast<unsigned char>(n[1]))));
    }
    // Recategorising may file a live entry under radio, so only the sum of both lists can be
    // compared.
    EXPECT_EQ(d.liveCount() + d.radioCount(), live);
    EXPECT_EQ(d.movieCount(), qsizetype(demo.catalog().movies.size()));
    EXPECT_EQ(d.metadata.value("epgUrl", ""), demo.baseUrl() + "/epg.xml.gz");
    EXPECT_EQ(d.metadata.value("recategorized", false), true);
    ASSERT_FALSE(d.liveTv.isEmpty());
    EXPECT_TRUE(d.liveTv[0].streamUrl().startsWith(QString::fromStdString(demo.baseUrl() + "/live/")));
    EXPECT_TRUE(d.liveTv[0].logoUrl().has_value());
    // The download must leave no m3u_* file behind in the temporary directory once the load is
    // over.
    EXPECT_TRUE(QDir(platform::AppDirs::temporary()).entryList({"m3u_*"}, QDir::Files).isEmpty());
  }
  test::DemoServer demo;
};

TEST_F(DemoM3uLoadTest, DirectLink) {
  const PlaylistData d = test::waitRethrow(
      UniversalPlaylistLoader::instance().loadText(QString::fromStdString(demo.baseUrl() + "/playlist.m3u")));
  expectDemoCatalog(d);
}

TEST_F(DemoM3uLoadTest, ProviderThatRefusesPlayersGoesThroughTheBackend) {
  const PlaylistData d = test::waitRethrow(
      UniversalPlaylistLoader::instance().loadText(QString::fromStdString(demo.baseUrl() + "/blocked.m3u")));
  expectDemoCatalog(d);
}

// An Xtream link and an account object go through the real Xtream client.
TEST_F(DemoM3uLoadTest, XtreamAccountThroughTheClient) {
  const QString base = QString::fromStdString(demo.baseUrl());
  const PlaylistData d = test::waitRethrow(
      UniversalPlaylistLoader::instance().loadText(base + "/get.php?username=demo&password=demo&type=m3u_plus"));
  EXPECT_EQ(d.movieCount(), qsizetype(demo.catalog().movies.size()));
  EXPECT_EQ(d.seriesCount(), qsizetype(demo.catalog().series.size()));
  EXPECT_GT(d.liveCount(), 0);
  EXPECT_EQ(QString::fromStdString(d.metadata.value("source", "")).toLower(), "xtream");

  // Stays empty if the load does not throw, so the check for a non-empty text also catches a wrong
  // password being accepted.
  std::string failure;
  try {
    test::waitRethrow(UniversalPlaylistLoader::instance().load(
        OJson{{"url", demo.baseUrl() + "/"}, {"username", "demo"}, {"password", "wrong"}}));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // The client's own failure passes through, without the login.
  EXPECT_FALSE(failure.empty());
  EXPECT_EQ(failure.find("wrong"), std::string::npos);
}
