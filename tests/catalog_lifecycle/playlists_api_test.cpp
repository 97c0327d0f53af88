// The playlists management client: the reply mapping (status to error kinds, field message
// filtering) and whole calls against the demo backend's "playlists-manage".
#include <gtest/gtest.h>

#include "catalog_lifecycle/lifecycle_support.h"
#include "main/playlists_host.h"
#include "services/playlists/manage/playlists_api.h"
#include "support/loopback_server.h"

namespace ombrix::lifecycle_test {
namespace {

using platform::OJson;

// Checks how PlaylistsApi turns replies into results, first with replies built by hand and no
// network, then with whole calls to a demo server and to a port where nobody listens. Results are
// compared through their text, which holds the error kind and the failing fields, or the number of
// playlists. A null body here means a reply without one, which is not the same as an empty JSON
// value.
PlaylistsHttp apiTestReply(int status, const char* body) {
  PlaylistsHttp r;
  r.status = status;
  if (body) r.body = platform::parseJson(std::string_view(body));
  return r;
}

QString apiTestText(const PlaylistsResult& r) {
  return std::visit([](const auto& v) { return v.toString(); }, r);
}

TEST(PlaylistsApiMap, StatusesBecomeErrorKinds) {
  struct Case {
    int status;
    const char* body;
    const char* expected;
  };
  // The rows also pin the fallbacks. A 404 means a missing playlist only if its text mentions one,
  // in any letter case, and otherwise an unknown device. The key with a space is dropped, while
  // "name" stays listed although its message is blank. A 200 without a body is malformed, not an
  // empty list.
  const std::vector<Case> cases = {
      {400, R"({"error":"Invalid MAC address"})", "PlaylistsErr(invalidMac)"},
      {400, R"({"error":"invalid action: x"})", "PlaylistsErr(invalidAction)"},
      {400, R"({"error":{"url":["bad url","see http://x"],"bad key":"x","name":"   "}})", "PlaylistsErr(validation, fields: name,url)"},
      {403, nullptr, "PlaylistsErr(locked)"},
      {404, R"({"error":"PLAYLIST missing"})", "PlaylistsErr(playlistNotFound)"},
      {404, R"({"error":"no such device"})", "PlaylistsErr(macNotFound)"},
      {404, nullptr, "PlaylistsErr(macNotFound)"},
      {409, nullptr, "PlaylistsErr(limitReached)"},
      {500, nullptr, "PlaylistsErr(server)"},
      {401, nullptr, "PlaylistsErr(server)"},
      {200, nullptr, "PlaylistsErr(malformed)"},
      {201, R"({"playlists":[{"id":"a","name":"A","type":"m3u","url":"http://h/a.m3u"}]})", "PlaylistsOk(1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(apiTestText(PlaylistsApi::map(apiTestReply(c.status, c.body), false)), c.expected) << c.status;

  const auto validation = std::get<PlaylistsErr>(
      PlaylistsApi::map(apiTestReply(400, R"({"error":{"url":["bad url","see http://x","mail a@b"]}})"), false));
  // Of the three messages just the first is kept: those holding a link or a mail address are not
  // passed on.
  EXPECT_EQ(validation.fields.value("url"), QStringList{"bad url"});
  const auto longMessage = std::get<PlaylistsErr>(
      PlaylistsApi::map(apiTestReply(400, (R"({"error":{"name":")" + std::string(100, 'x') + R"("}})").c_str()), false));
  // A message of 100 characters is cut to 80.
  EXPECT_EQ(longMessage.fields.value("name").value(0).size(), 80);
  PlaylistsHttp timeout;
  // No status is set: a transport failure decides the result by itself.
  timeout.failure = PlaylistsNetFailure::timeout;
  EXPECT_EQ(apiTestText(PlaylistsApi::map(timeout, false)), "PlaylistsErr(timeout)");
}

// Takes the value by copy, so the coroutine frame owns it and the lambda that calls this need not
// outlive the task.
QCoro::Task<std::optional<QString>> apiTestMac(std::optional<QString> mac) { co_return mac; }

class PlaylistsApiDemoTest : public ::testing::Test {
protected:
  std::unique_ptr<PlaylistsApi> client(std::optional<QString> mac = QString("OB:11:22")) {
    const QString base = QString::fromStdString(demo.apiBase());
    const QString key = QString::fromStdString(demo.apiKey());
    // The base address and the key are captured by value, so the transport does not depend on
    // these locals.
    auto transport = std::make_shared<HttpPlaylistsTransport>([base, key] { return BackendEndpoint{base, key}; });
    return std::make_unique<PlaylistsApi>(transport, [mac] { return apiTestMac(mac); }, [] { return false; });
  }
  // gtest builds a new fixture for each test, so changes made to the demo playlists do not carry
  // over.
  test::DemoServer demo;
};

TEST_F(PlaylistsApiDemoTest, ManageTheDemoPlaylists) {
  auto api = client();
  // The task is not awaited yet, so the request is still under way for the next two checks. A
  // second call is then refused as busy instead of waiting its turn.
  QCoro::Task<PlaylistsResult> adding =
      api->add(" Third ", PlaylistType::m3u, QString::fromStdString(demo.baseUrl() + "/playlist.m3u"), {}, {}, {});
  EXPECT_TRUE(api->busy());
  EXPECT_EQ(apiTestText(QCoro::waitFor(api->setDefault("demo-m3u"))), "PlaylistsErr(busy)");
  const PlaylistsResult added = QCoro::waitFor(std::move(adding));
  ASSERT_TRUE(std::holds_alternative<PlaylistsOk>(added)) << apiTestText(added).toStdString();
  const PlaylistsOk ok = std::get<PlaylistsOk>(added);
  // The demo starts with two playlists, so the added one makes three; the spaces around its name
  // are trimmed.
  EXPECT_EQ(ok.snapshot.playlists.size(), 3);
  ASSERT_TRUE(ok.playlist);
  EXPECT_EQ(ok.playlist->name, "Third");
  EXPECT_FALSE(api->busy());

  // The new order names all three ids, with the added playlist first.
  EXPECT_EQ(apiTestText(QCoro::waitFor(api->reorder({ok.playlist->id, "demo-m3u", "demo-xtream"}))), "PlaylistsOk(3)");
  EXPECT_EQ(apiTestText(QCoro::waitFor(api->remove("nope"))), "PlaylistsErr(playlistNotFound)");
  const PlaylistsResult invalid = QCoro::waitFor(api->add("x", PlaylistType::m3u, "", {}, {}, {}));
  EXPECT_EQ(apiTestText(invalid), "PlaylistsErr(validation, fields: url)");
  EXPECT_EQ(apiTestText(QCoro::waitFor(api->remove(ok.playlist->id))), "PlaylistsOk(2)");

  // Without a MAC the call fails as invalidMac, even though the playlist id exists.
  auto noMac = client(std::nullopt);
  EXPECT_EQ(apiTestText(QCoro::waitFor(noMac->setDefault("demo-m3u"))), "PlaylistsErr(invalidMac)");
}

TEST(PlaylistsApiTransport, RefusedConnectionIsOffline) {
  quint16 port = 0;
  {
    test::LoopbackServer closed;
    port = quint16(closed.port());
  }
  auto transport = std::make_shared<HttpPlaylistsTransport>(
      [port] { return BackendEndpoint{QStringLiteral("http://127.0.0.1:%1/functions/v1").arg(port), "k"}; });
  PlaylistsApi api(transport, [] { return apiTestMac(QString("OB:1")); }, [] { return false; });
  EXPECT_EQ(apiTestText(QCoro::waitFor(api.remove("a"))), "PlaylistsErr(offline)");
}

}  // namespace
}  // namespace ombrix::lifecycle_test
