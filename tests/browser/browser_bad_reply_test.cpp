// A provider that answers badly is told as what it did, not as a connection that failed: Live
// TV's failed panel for each way a real server on 127.0.0.1 can spoil the channel list's reply,
// loaded by the real M3U download or Xtream client through the section loader.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "browser/browser_test_support.h"
#include "services/m3u/network_service.h"
#include "widgets/loading/section_loading_panel.h"
#include "services/xtream/xtream_client.h"
#include "support/loopback_server.h"

namespace ombrix {
namespace {

using browser_test::pumpUntil;
using browser_test::ScreenRig;
using test::CannedReply;
using test::CapturedRequest;
using test::LoopbackServer;

// Holds one whole channel entry, and its length doubles as the cut point below. A reply dropped
// there has already delivered something that parses, so those cases can fail only on the transfer,
// not on the playlist text.
const std::string kM3uHead = "#EXTM3U\n#EXTINF:-1 group-title=\"News\",Loop News\nhttp://127.0.0.1:9/live/news.ts\n";

// Reports nothing but success or failure. An exception from the download leaves through co_await,
// so the remove runs only once there is a finished file.
platform::Task<void> downloadOnly(NetworkService* net, QString url) {
  QCoro::Task<QString> download = net->downloadM3uToFile(url);
  const QString path = co_await download;
  QFile::remove(path);
}

// The client and the by-value credentials live in the coroutine frame, so both outlast the
// suspended fetch. Only the channels are carried into the section.
platform::Task<CatalogBackend::Section> xtreamLive(XtreamCredentials creds) {
  XtreamClient client(creds.baseUrl, creds.username, creds.password);
  QCoro::Task<XtreamSectionResult> fetch = client.fetchSection(QStringLiteral("live"));
  XtreamSectionResult result = co_await fetch;
  CatalogBackend::Section out;
  out.channels = std::move(result.channels);
  co_return out;
}

// The body is not checked, so cut or unclosed JSON goes out as given.
CannedReply json(std::string body) {
  CannedReply r = CannedReply::text(std::move(body));
  r.contentType = "application/json";
  return r;
}

TEST(BrowserBadReply, LiveSaysWhatTheProviderDid) {
  struct Case {
    const char* name;
    bool xtream;
    std::function<CannedReply()> reply;  // none: nothing listens
    const char* key;
  };
  const std::vector<Case> cases{
      {"an empty playlist", false, [] { return CannedReply::text(""); }, "errEmptyPlaylist"},
      {"a reply cut mid-body", false,
       [] {
         // The drop comes right after the channel entry, with 65,536 newlines still owed.
         CannedReply r = CannedReply::text(kM3uHead + std::string(64 * 1024, '\n'));
         r.drop = true;
         r.dropAfterBytes = kM3uHead.size();
         return r;
       },
       "errProviderReply"},
      {"3 GB announced", false,
       [] {
         CannedReply r = CannedReply::text(kM3uHead);
         r.drop = true;
         r.dropAfterBytes = kM3uHead.size();
         // size_t(3) keeps the product out of int: 3,221,225,472 is above the 2,147,483,647 a
         // 32-bit int can hold. The body itself stays a few dozen bytes.
         r.announcedBytes = size_t(3) * 1024 * 1024 * 1024;
         return r;
       },
       "errReplyTooLarge"},
      {"a gzip bomb", false,
       [] {
         // 16,777,216 equal bytes deflate about 1000 to 1, so some 16 KB on the wire unpack to far
         // more than the 1 MiB slack set below.
         CannedReply r = CannedReply::text(kM3uHead + std::string(16 * 1024 * 1024, '\n'));
         r.encoding = CannedReply::Encoding::Gzip;
         return r;
       },
       "errReplyTooLarge"},
      {"a redirect loop", false, [] { return CannedReply::redirect("/list.m3u"); }, "errTooManyRedirects"},
      {"no server", false, nullptr, "providerUnreachable"},
      {"garbage Xtream JSON", true, [] { return json("{\"live\": [1, 2,"); }, "errProviderReply"},
      {"3 GB announced by Xtream", true,
       [] {
         CannedReply r = json("[{\"name\":\"One\",\"stream_id\":1,\"category_id\":\"1\"}");
         r.drop = true;
         // Ten bytes end just after [{"name":" and before the first name. The announced size must
         // still decide the message, not the broken JSON.
         r.dropAfterBytes = 10;
         r.announcedBytes = size_t(3) * 1024 * 1024 * 1024;
         return r;
       },
       "errReplyTooLarge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    const std::string base = c.reply ? server.baseUrl() : "http://127.0.0.1:9";
    // The redirect case points back to this same path, so each hop lands here again.
    if (c.reply && !c.xtream) server.on("/list.m3u", [&c](const CapturedRequest&) { return c.reply(); });
    if (c.xtream) {
      auto action = [&server](const std::string& name, CannedReply reply) {
        server.on("/player_api.php", std::move(reply), {{"action", name}});
      };
      // Login, account and categories are all well formed, which leaves the stream list as the one
      // spoiled answer.
      server.on("/player_api.php", json(R"({"user_info":{"status":"Active","auth":1}})"));
      action("get_account_info", json(R"({"user_info":{"status":"Active","auth":1}})"));
      action("get_live_categories", json(R"([{"category_id":"1","category_name":"News"}])"));
      // Built once here, unlike the M3U reply, which is built per request. An Xtream case needs a
      // reply function, since calling an empty std::function throws.
      action("get_live_streams", c.reply());
    }

    QTemporaryDir downloads;
    NetworkService::Options options;
    for (int& t : options.attemptTimeoutsMs) t = 5000;
    options.endpoint = [] { return BackendEndpoint{}; };  // no maker's backend to fall back to
    options.directory = downloads.path();
    options.bombSlackBytes = 1024 * 1024;
    NetworkService net(options);

    AuthStatus auth;
    if (c.xtream) {
      auth.playlistType = QStringLiteral("xtream");
      auth.xtreamUrl = QString::fromStdString(base);
      auth.xtreamUsername = QStringLiteral("u");
      auth.xtreamPassword = QStringLiteral("p");
    } else {
      auth.playlistType = QStringLiteral("m3u");
      auth.playlistUrl = QString::fromStdString(base + "/list.m3u");
    }
    // Declared after net and so destroyed before it, because the loader's callback keeps a pointer
    // to net.
    ScreenRig rig;
    rig.loader = browser_test::makeLoader(rig.store.path(), [&](CatalogBackend& b) {
      b.lastAuth = [auth] { return std::optional<AuthStatus>(auth); };
      b.loadM3u = [&net, url = auth.playlistUrl.value_or(QString())](AuthStatus, CatalogBackend::CancelTest) {
        return downloadOnly(&net, url);
      };
      b.fetchSection = [](XtreamCredentials creds, QString, bool, CatalogBackend::Progress, CatalogBackend::StageFn,
                          platform::CancelToken) { return xtreamLive(std::move(creds)); };
    });
    rig.open(ContentSection::live);
    BrowserScreenState& s = *rig.screen;
    // Waits for the loader to go idle as well as for the panel to fail. A timeout here ends the
    // whole test, while the checks below let later cases run.
    ASSERT_TRUE(pumpUntil([&] { return !rig.loader->runningSection() && s.panelModel().failed(); }, &rig.h));
    const QString line = s.panelModel().failureLine();
    // Only the start is compared, so the line may go on after the translated message.
    EXPECT_TRUE(line.startsWith(s.strings()._s(QString::fromLatin1(c.key)))) << line.toStdString();
    EXPECT_TRUE(s.panelModel().canRetry());
  }
}

}  // namespace
}  // namespace ombrix
