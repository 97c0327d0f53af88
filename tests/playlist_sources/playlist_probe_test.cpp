// The playlist probe's verdicts against a real HTTP server; its time limit on the fake clock.
#include "services/playlists/playlist_probe.h"

#include <gtest/gtest.h>

#include "platform/fake_clock.h"
#include "sources_helpers.h"
#include "support/loopback_server.h"
#include "support/playlist_builders.h"

using namespace ombrix;
using test::CannedReply;
using test::CapturedRequest;
using test::LoopbackServer;

namespace {

// Server, user name and password stay unset, so the probe has only the link to go by.
ProbeTarget m3uTarget(const QString& url) { return ProbeTarget{PlaylistType::m3u, url, {}, {}, {}}; }

ProbeTarget xtreamTarget(const QString& server, const QString& user, const QString& pass) {
  return ProbeTarget{PlaylistType::xtream, {}, server, user, pass};
}

class ProbeTest : public ::testing::Test {
protected:
  // Both helpers run the event loop until the probe has finished, so the loopback server can
  // answer in the meantime. A test that must act while the probe is pending has to start the task
  // itself.
  ProbeResult check(const ProbeTarget& t) { return QCoro::waitFor(probe.check(t)); }
  ProbeVerdict checkWhy(const ProbeTarget& t) { return QCoro::waitFor(probe.checkWhy(t)); }
  LoopbackServer server;
  PlaylistProbe probe;
};

CannedReply probeText(const std::string& body, int status = 200) { return CannedReply::text(body, status); }

}  // namespace

TEST_F(ProbeTest, M3uVerdicts) {
  struct Row {
    CannedReply reply;
    ProbeResult verdict;
    // Unset when the list is fine; the failing rows must each name a cause.
    std::optional<UserMsg> cause;  // what the provider did, told with the verdict
  };
  // The body is 8008 bytes long and this reply may honour the range, so the probe has to reach its
  // verdict from a part of the list.
  CannedReply ranged = probeText("#EXTM3U\n" + std::string(8000, 'a'));
  ranged.ranges = true;
  // The first row shows that status 206, leading blanks and an #EXTINF line without a header are
  // all accepted. In the row with 2048 spaces the header starts at offset 2048, one byte after the
  // range ends. An error status outweighs a valid body, and only 401 and 403 are told as a refused
  // login.
  const Row rows[] = {
      {probeText(std::string(92, ' ') + "#EXTINF:-1,X", 206), ProbeResult::ok, std::nullopt},
      {ranged, ProbeResult::ok, std::nullopt},
      {probeText("<html><body>Welcome</body></html>"), ProbeResult::invalid, UserMsg::providerReply},
      {probeText(std::string(2048, ' ') + "#EXTM3U"), ProbeResult::invalid, UserMsg::providerReply},  // past the first 2 KiB
      {probeText(""), ProbeResult::invalid, UserMsg::emptyPlaylist},
      {probeText("#EXTM3U", 404), ProbeResult::invalid, UserMsg::providerReply},
      {probeText("#EXTM3U", 500), ProbeResult::invalid, UserMsg::providerReply},
      {probeText("", 403), ProbeResult::rejected, UserMsg::invalidCredentials},
      {probeText("", 401), ProbeResult::rejected, UserMsg::invalidCredentials},
  };
  for (const Row& r : rows) {
    // Every row uses the same path, so the reply has to be set anew before each probe.
    server.on("/list.m3u", r.reply);
    const ProbeVerdict v = checkWhy(m3uTarget(server.qurl("/list.m3u")));
    // The names are compared rather than the enum values, so that a failing row reads as words;
    // status and the start of the body tell which row it was.
    EXPECT_EQ(probeResultName(v.result), probeResultName(r.verdict)) << r.reply.status << " " << r.reply.body.substr(0, 40);
    EXPECT_EQ(v.cause, r.cause) << r.reply.status << " " << r.reply.body.substr(0, 40);
  }
  const CapturedRequest req = server.lastRequest();
  // Both ends of a byte range are included, so 0-2047 asks for exactly 2048 bytes.
  EXPECT_EQ(req.header("Range"), "bytes=0-2047");
  EXPECT_EQ(req.header("User-Agent"), "okhttp/4.9.0");
}

TEST_F(ProbeTest, ServerIgnoringTheRangeIsCutOff) {
  // A server that ignores the range sends its 16 MiB body whole, but stalls after the first
  // 3000 bytes: only a probe that stops after its 2 KiB can answer; one that reads on waits
  // for its time limit and calls the list unreachable.
  CannedReply big = probeText("#EXTM3U\n" + std::string(16 * 1024 * 1024, '#'));
  big.stall = true;
  // 3000 bytes is more than the 2048 the probe needs, so it can decide before the stall begins.
  big.stallAfterBytes = 3000;
  server.on("/big.m3u", big);
  EXPECT_EQ(probeResultName(check(m3uTarget(server.qurl("/big.m3u")))), probeResultName(ProbeResult::ok));
  EXPECT_EQ(server.requestCount("/big.m3u"), 1u);
  server.releaseStalls();
}

TEST_F(ProbeTest, RedirectsAtMostThreeAndWithoutCookies) {
  // Each hop sets a cookie valid for the whole host, so a client that kept cookies would send it
  // with the very next request.
  auto hop = [](const std::string& to) {
    CannedReply r = CannedReply::redirect(to);
    r.headers.push_back({"Set-Cookie", "session=abc; Path=/"});
    return r;
  };
  // From /r1 the list is three redirects away: r2, r3, list.m3u. Starting at /r0 adds a fourth,
  // which is over the limit.
  server.on("/r1", hop("/r2"));
  server.on("/r2", hop("/r3"));
  server.on("/r3", hop("/list.m3u"));
  server.on("/r0", hop("/r1"));
  server.on("/list.m3u", probeText("#EXTM3U\n"));
  EXPECT_EQ(check(m3uTarget(server.qurl("/r1"))), ProbeResult::ok);
  // This runs before the /r0 probe, so it covers the requests of the chain that is followed to its
  // end.
  for (const auto& r : server.requests()) EXPECT_FALSE(r.hasHeader("Cookie")) << r.path;
  EXPECT_EQ(check(m3uTarget(server.qurl("/r0"))), ProbeResult::unreachable);  // four hops
}

TEST_F(ProbeTest, XtreamVerdicts) {
  struct Row {
    const char* body;
    int status;
    ProbeResult verdict;
    std::optional<UserMsg> cause;
  };
  // An auth of 0, "0" or false is a refusal, while a missing auth is accepted as long as user_info
  // is an object. The status comes first: with 401, 403 or 502 the body's auth of 1 no longer
  // matters.
  const Row rows[] = {
      {R"({"user_info":{"auth":0}})", 200, ProbeResult::rejected, UserMsg::invalidCredentials},
      {R"({"user_info":{"auth":"0"}})", 200, ProbeResult::rejected, UserMsg::invalidCredentials},
      {R"({"user_info":{"auth":false}})", 200, ProbeResult::rejected, UserMsg::invalidCredentials},
      {R"({"user_info":{"auth":1,"status":"Active"}})", 200, ProbeResult::ok, std::nullopt},
      {R"({"user_info":{"status":"Active"}})", 200, ProbeResult::ok, std::nullopt},
      {R"({"user_info":[]})", 200, ProbeResult::invalid, UserMsg::providerReply},
      {R"({"server_info":{}})", 200, ProbeResult::invalid, UserMsg::providerReply},
      {R"(not json)", 200, ProbeResult::invalid, UserMsg::providerReply},
      {"", 200, ProbeResult::invalid, UserMsg::emptyPlaylist},
      {R"({"user_info":{"auth":1}})", 403, ProbeResult::rejected, UserMsg::invalidCredentials},
      {R"({"user_info":{"auth":1}})", 401, ProbeResult::rejected, UserMsg::invalidCredentials},
      {R"({"user_info":{"auth":1}})", 502, ProbeResult::invalid, UserMsg::providerReply},
  };
  for (const Row& r : rows) {
    server.on("/panel/player_api.php", probeText(r.body, r.status));
    // The address carries a doubled slash and a query that must both go, and the user name has
    // outer spaces. The password needs escaping: a raw "&" would end the parameter and a raw "+"
    // would arrive as a space.
    const ProbeVerdict v = checkWhy(xtreamTarget(server.qurl("/panel//?x=1"), " user ", "p&s +"));
    EXPECT_EQ(probeResultName(v.result), probeResultName(r.verdict)) << r.body << " " << r.status;
    EXPECT_EQ(v.cause, r.cause) << r.body << " " << r.status;
  }
  const CapturedRequest req = server.lastRequest();
  EXPECT_EQ(req.path, "/panel/player_api.php");
  EXPECT_EQ(req.param("username"), "user");
  EXPECT_EQ(req.param("password"), "p&s +");
  // Only the login is sent; a third parameter would mean that x=1 from the address had slipped
  // through.
  EXPECT_EQ(req.params.size(), 2u);
}

TEST_F(ProbeTest, TargetsAreCheckedBeforeAnyRequest) {
  server.on("/player_api.php", probeText(R"({"user_info":{"auth":1}})"));
  const QString hostPort = QString::fromStdString(server.baseUrl()).mid(7);  // "127.0.0.1:<port>"
  EXPECT_EQ(check(xtreamTarget(hostPort, "u", "p")), ProbeResult::ok);       // "http://" assumed
  EXPECT_EQ(server.requestCount("/player_api.php"), 1u);
  EXPECT_EQ(check(xtreamTarget("ftp://" + hostPort, "u", "p")), ProbeResult::invalid);
  EXPECT_EQ(check(xtreamTarget(server.qurl(""), "u", "  ")), ProbeResult::invalid);
  EXPECT_EQ(check(xtreamTarget(server.qurl(""), " ", "p")), ProbeResult::invalid);
  // Without a server, the address in the url field is used for the account.
  EXPECT_EQ(check(ProbeTarget{PlaylistType::xtream, server.qurl(""), std::nullopt, "u", "p"}), ProbeResult::ok);
  EXPECT_EQ(check(m3uTarget("ftp://" + hostPort + "/list.m3u")), ProbeResult::invalid);
  EXPECT_EQ(check(m3uTarget("list.m3u")), ProbeResult::invalid);
  // Only the two accepted targets reached the server. The wrong schemes, the blank logins and the
  // bare file name were refused without a request.
  EXPECT_EQ(server.requestCount("/player_api.php"), 2u);

  // An M3U link that names an account is probed as that account.
  EXPECT_EQ(check(m3uTarget(server.qurl("/get.php?username=u&password=p&type=m3u_plus"))), ProbeResult::ok);
  EXPECT_EQ(server.requestCount("/get.php"), 0u);
  EXPECT_EQ(server.requestCount("/player_api.php"), 3u);

  // Outer spaces, trailing slashes, query and fragment are dropped and the host is lower-cased,
  // while port and path stay. The next case loses its login but keeps :443, although that is the
  // default port of https.
  EXPECT_EQ(PlaylistProbe::normalizeServer(" http://H:8080/panel//?x=1#f "), QString("http://h:8080/panel"));
  EXPECT_EQ(PlaylistProbe::normalizeServer("https://user:pw@h:443/"), QString("https://h:443"));
  EXPECT_EQ(PlaylistProbe::normalizeServer("h.example"), QString("http://h.example"));
  EXPECT_EQ(PlaylistProbe::normalizeServer("  "), std::nullopt);
  const PlaylistEntry entry = test::xtreamEntry("1", "Main", "http://s", "user", "secret");
  // The text names only the type, so printing a target does not reveal the address or the login.
  EXPECT_EQ(ProbeTarget::fromEntry(entry).toString(), "ProbeTarget(xtream)");
}

TEST_F(ProbeTest, NoAnswerWithinTheLimitIsUnreachable) {
  CannedReply stall = probeText("#EXTM3U\n");
  stall.stall = true;
  server.on("/slow.m3u", stall);
  // The clock has to exist before the probe starts, so that the limit is counted on it and the
  // test need not wait twelve real seconds.
  platform::FakeClock clock;
  auto task = probe.checkWhy(m3uTarget(server.qurl("/slow.m3u")), 12000);
  // The request must have arrived before the clock moves; otherwise the limit could run out while
  // the probe is still connecting, and the cause would be a different one.
  ASSERT_TRUE(test::waitUntil([&] { return server.requestCount("/slow.m3u") > 0; }));
  // One millisecond short of the 12000 limit the probe must still be waiting; the next single step
  // ends it.
  clock.advance(11999);
  EXPECT_FALSE(task.isReady());
  clock.advance(1);
  // The provider had begun its reply: told as its slowness, not as the connection.
  const ProbeVerdict v = QCoro::waitFor(task);
  EXPECT_EQ(v.result, ProbeResult::unreachable);
  EXPECT_EQ(v.cause, UserMsg::providerSlow);
  server.releaseStalls();
  // Nothing listening: the way to the provider.
  EXPECT_EQ(checkWhy(m3uTarget(QStringLiteral("http://127.0.0.1:9/list.m3u"))).cause, UserMsg::network);
}
