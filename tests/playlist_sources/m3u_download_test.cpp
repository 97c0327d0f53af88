// The M3U download against a real HTTP server: the four request profiles in order, the
// "looks like M3U" test, the backend fallback with its reply shapes, the final message and the
// early stops.
#include "services/m3u/network_service.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <limits>
#include <random>

#include "platform/json.h"
#include "sources_helpers.h"
#include "support/loopback_server.h"
#include "support/full_disk.h"

using namespace ombrix;
using test::CannedReply;
using test::CapturedRequest;
using test::LoopbackServer;

namespace {

// The shortest body these tests expect to be saved: the header line, one entry and its address.
// Tests compare the saved file with it byte for byte.
constexpr auto kPlaylist = "#EXTM3U\n#EXTINF:-1,One\nhttp://h/1.ts\n";
// Has no #EXTM3U, so an attempt that gets it counts as refused even when the status is 200.
constexpr auto kHtml = "<html><body>Please use our app</body></html>";
// After this prefix the message carries the status of the last attempt, then " Preview: " and the
// start of its body.
constexpr auto kBlockedPrefix =
    "Provider is blocking all requests. This provider may require Xtream login instead of M3U URL. Error: ";

// A file that cannot be opened gives "<missing>", so a failed comparison tells a lost file from an
// empty one.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Compresses in one call: the output buffer has the worst-case size, so a single Z_FINISH consumes
// the whole input and ends the stream.
std::string gzipped(const std::string& text) {
  z_stream z{};
  // Window bits 31 are 15 for the largest window plus 16, which makes zlib write a gzip header and
  // trailer instead of its own.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // deflateBound depends on the stream's settings, so it has to come after deflateInit2.
  std::string out(deflateBound(&z, uLong(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = uInt(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  // Cuts the buffer from the worst-case size to the bytes really written; zero bytes left behind
  // the gzip trailer would go out as part of the reply.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

CannedReply html(int status = 200) {
  CannedReply r = CannedReply::text(kHtml, status);
  r.contentType = "text/html";
  return r;
}

// Each test gets its own server and empty directory, so request counts and file lists start from
// zero. The server is declared first because backendBase and link are built from its address.
class M3uDownloadTest : public ::testing::Test {
protected:
  // The defaults are wide enough that a test meets only the limit it narrows itself. The returned
  // service reads this fixture through its endpoint callback, so it must not outlive the test.
  NetworkService service(int attemptMs = 5000, qint64 maxBytes = 1024LL * 1024 * 1024, int totalMs = 15 * 60 * 1000,
                         const std::function<void(NetworkService::Options&)>& tweak = {}) {
    NetworkService::Options o;
    o.maxBytes = maxBytes;
    o.totalTimeoutMs = totalMs;
    // Gives each profile the same time limit, so a test with silent replies can work out how long
    // it lasts.
    for (int& t : o.attemptTimeoutsMs) t = attemptMs;
    // Reads backendBase when the service asks for it, not when the options are built, so a test
    // can point the backend elsewhere by assigning the field.
    o.endpoint = [this] { return BackendEndpoint{backendBase, QStringLiteral("backend-key")}; };
    o.directory = dir.path();
    // Runs last, so it can override what was set above, the directory included.
    if (tweak) tweak(o);
    return NetworkService(o);
  }
  // Turns the outcome into a value: the path of the saved file, or an empty string with the
  // message in `error`. Only PlaylistSourceError is caught; a cancellation or another exception
  // passes through. `error` keeps its old text on success.
  QString download(NetworkService& s, const QString& url, QString* error = nullptr) {
    try {
      return test::waitRethrow(s.downloadM3uToFile(url));
    } catch (const PlaylistSourceError& e) {
      if (error) *error = e.message();
    }
    return {};
  }
  // Lists unfinished .part files too, so an empty list means that a failed download cleaned up
  // after itself.
  QStringList files() const { return QDir(dir.path()).entryList(QDir::Files); }
  // The server also records backend calls and redirect targets; this keeps the provider's requests
  // in order of arrival. The path is compared without its query, so the cache-busting request
  // counts as well.
  std::vector<CapturedRequest> playlistRequests() const {
    std::vector<CapturedRequest> out;
    for (const auto& r : server.requests())
      if (r.path == "/list.m3u") out.push_back(r);
    return out;
  }

  LoopbackServer server;
  QTemporaryDir dir;
  QString backendBase = server.qurl("/functions/v1");
  // The login stands in the query so that tests can check it reaches the provider but stays out of
  // error messages.
  const QString link = server.qurl("/list.m3u?username=bob&password=s3cret");
};

}  // namespace

// The body decides, not the status: a 403 that carries a playlist is accepted and ends the search
// after one request.
TEST_F(M3uDownloadTest, FirstProfileAcceptsAnyStatusWithAPlaylistBody) {
  CannedReply reply = CannedReply::text(kPlaylist, 403);
  // The reply travels compressed, while the saved file must hold the plain text.
  reply.encoding = CannedReply::Encoding::Gzip;
  server.on("/list.m3u", reply);
  NetworkService s = service();
  const QString path = download(s, link);
  ASSERT_FALSE(path.isEmpty());
  EXPECT_EQ(readAll(path), kPlaylist);
  // The number before the extension is that of the profile that got the playlist, here the first.
  EXPECT_TRUE(QFileInfo(path).fileName().contains(QRegularExpression("^m3u_\\d+_1\\.m3u$"))) << path.toStdString();
  EXPECT_EQ(files(), QStringList({QFileInfo(path).fileName()}));
  const auto reqs = playlistRequests();
  ASSERT_EQ(reqs.size(), 1u);
  const CapturedRequest& r = reqs[0];
  EXPECT_EQ(r.header("User-Agent"),
            "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile "
            "Safari/537.36");
  EXPECT_EQ(r.header("Accept"), "*/*");
  EXPECT_EQ(r.header("Accept-Encoding"), "gzip, deflate");
  EXPECT_EQ(r.header("Connection"), "keep-alive");
  // Referer and Origin are the link's own scheme, host and port, without its path or login.
  EXPECT_EQ(r.header("Referer"), server.baseUrl());
  EXPECT_EQ(r.header("Origin"), server.baseUrl());
  EXPECT_EQ(r.param("password"), "s3cret");
}

TEST_F(M3uDownloadTest, ProfilesAreTriedInOrderUntilOneGetsAPlaylist) {
  // Tells the profiles apart by User-Agent: the first two get an HTML page with status 200, and
  // the third, whose name begins with "Kodi/", gets the playlist.
  server.on("/list.m3u", [](const CapturedRequest& r) {
    return r.header("User-Agent").rfind("Kodi/", 0) == 0 ? CannedReply::text(kPlaylist) : html();
  });
  NetworkService s = service();
  const QString path = download(s, link);
  ASSERT_FALSE(path.isEmpty());
  EXPECT_TRUE(path.endsWith("_3.m3u")) << path.toStdString();
  const auto reqs = playlistRequests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].header("User-Agent"), "VLC/3.0.18 LibVLC/3.0.18");
  EXPECT_EQ(reqs[1].header("Accept"), "application/x-mpegURL, application/vnd.apple.mpegurl, audio/x-mpegurl, */*");
  EXPECT_EQ(reqs[2].header("User-Agent"), "Kodi/20.0 (Linux; Android 10) App_Bitness/64 Version/20.0");
  EXPECT_EQ(files(), QStringList({QFileInfo(path).fileName()}));  // rejected attempts left nothing
}

TEST_F(M3uDownloadTest, FourthProfileBustsCaches) {
  // Only a request with a _t parameter gets the playlist, so the first three profiles meet a 404
  // and the fourth succeeds.
  server.on("/list.m3u", [](const CapturedRequest& r) {
    return r.param("_t").empty() ? html(404) : CannedReply::text(kPlaylist);
  });
  NetworkService s = service();
  ASSERT_FALSE(download(s, link).isEmpty());
  const auto reqs = playlistRequests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[3].header("User-Agent"), "okhttp/4.9.0");
  EXPECT_EQ(reqs[3].param("username"), "bob");
  EXPECT_FALSE(reqs[3].param("_t").empty());

  // Without an earlier _t, the new one goes to the end of the query.
  EXPECT_EQ(NetworkService::withCacheBust("http://host/list.m3u?a=1", 1234), "http://host/list.m3u?a=1&_t=1234");
  // An existing _t changes from 1 to 9 in its place, the repeated `a` keeps its first position
  // with its last value 2, and the escaped plus and the fragment survive.
  EXPECT_EQ(NetworkService::withCacheBust("http://host/l?_t=1&a=x%20y&a=2&b=%2B#f", 9),
            "http://host/l?_t=9&a=2&b=%2B#f");
  // The query is written anew in form encoding, so %20 comes back as a plus sign.
  EXPECT_EQ(NetworkService::withCacheBust("http://host/l?n=a%20b", 9), "http://host/l?n=a+b&_t=9");
  // The scheme's default port is dropped and the host put in lower case, while a port such as 8443
  // stays.
  EXPECT_EQ(NetworkService::originOf("http://h:80/x"), "http://h");
  EXPECT_EQ(NetworkService::originOf("https://H:8443/x?y"), "https://h:8443");
}

TEST_F(M3uDownloadTest, ABodyThatIsNoPlaylistInItsFirst512KiBIsRejected) {
  // 600 KiB of filler put the real header beyond the 512 KiB that are searched, so a body that
  // does contain a playlist is still refused.
  std::string body(600 * 1024, 'x');
  body += "\n#EXTM3U\n#EXTINF:-1,Late\nhttp://h/1.ts\n";
  server.on("/list.m3u", CannedReply::text(body));
  // The backend fails as well, so the final message comes from the provider's last reply.
  server.on("/functions/v1/fetch-m3u", CannedReply::text("", 502));
  NetworkService s = service();
  QString error;
  EXPECT_TRUE(download(s, link, &error).isEmpty());
  EXPECT_EQ(playlistRequests().size(), 4u);
  // The first 200 is the HTTP status; the second is the length at which the preview is cut.
  EXPECT_EQ(error, QString::fromLatin1(kBlockedPrefix) + "200 Preview: " + QString(200, u'x'));
  EXPECT_TRUE(files().isEmpty()) << files().join(',').toStdString();
}

TEST_F(M3uDownloadTest, BackendFetchesWhenEveryProfileFails) {
  server.on("/list.m3u", html(403));
  server.on("/functions/v1/fetch-m3u", CannedReply::text(platform::OJson({{"content", kPlaylist}}).dump()));
  NetworkService s = service();
  const QString path = download(s, link);
  ASSERT_FALSE(path.isEmpty());
  EXPECT_TRUE(QFileInfo(path).fileName().contains(QRegularExpression("^m3u_\\d+_proxy\\.m3u$"))) << path.toStdString();
  EXPECT_EQ(readAll(path), kPlaylist);
  // The backend is asked after the four profiles have failed, so its request is the last one
  // recorded.
  const CapturedRequest backend = server.lastRequest();
  EXPECT_EQ(backend.method, "POST");
  EXPECT_EQ(backend.path, "/functions/v1/fetch-m3u");
  EXPECT_EQ(backend.header("apikey"), "backend-key");
  EXPECT_EQ(backend.header("Content-Type"), "application/json");
  EXPECT_FALSE(backend.hasHeader("Authorization"));
  // The backend receives the full link, login included, since it has to fetch the same address.
  // Comparing parsed JSON leaves spacing out of the test.
  EXPECT_EQ(platform::parseJson(backend.body), platform::OJson({{"url", link.toStdString()}}));
  EXPECT_EQ(files(), QStringList({QFileInfo(path).fileName()}));
}

// The backend may answer with the bare playlist or with a JSON object holding it as text. A null
// member is passed over, so `data` is used behind a null `content`; a number is not, so `body: 5`
// fails despite a good `data`. Unlike a profile's reply, a playlist with status 500 is refused.
TEST_F(M3uDownloadTest, BackendReplyShapes) {
  struct Row {
    int status;
    std::string body;
    bool accepted;
  };
  const std::string list = kPlaylist;
  const Row rows[] = {
      {200, list, true},
      {200, platform::OJson({{"m3u", list}}).dump(), true},
      {200, platform::OJson({{"content", nullptr}, {"data", list}}).dump(), true},
      {200, R"({"body": 5, "data": "#EXTM3U"})", false},  // the first present member decides
      {200, R"({"content": "not a playlist"})", false},
      {200, R"({"data": {"content": "#EXTM3U"}})", false},
      {200, "", false},
      {500, list, false},
  };
  // Refuses the four profiles in each row, which leaves the result to the backend's reply.
  server.on("/list.m3u", html());
  NetworkService s = service();
  for (const Row& r : rows) {
    server.on("/functions/v1/fetch-m3u", CannedReply::text(r.body, r.status));
    QString error;
    const QString path = download(s, link, &error);
    EXPECT_EQ(!path.isEmpty(), r.accepted) << r.status << " " << r.body;
    if (r.accepted) {
      EXPECT_EQ(readAll(path), kPlaylist);
      // Removed here so that the check after the loop sees only what refused rows left behind.
      QFile::remove(path);
    } else {
      EXPECT_TRUE(error.startsWith(kBlockedPrefix)) << error.toStdString();
    }
  }
  EXPECT_TRUE(files().isEmpty());
}

TEST_F(M3uDownloadTest, FinalMessageCarriesTheLastAttemptWithoutTheLogin) {
  // An error page that echoes the link with its login.
  server.on("/list.m3u", [this](const CapturedRequest& r) {
    // The first three profiles get a plain 404 page and only the fourth gets the echo, so the
    // preview also shows that the last attempt is the one quoted.
    return r.param("_t").empty() ? html(404)
                                 : CannedReply::text("Not found: " + link.toStdString() + " /live/bob/s3cret/1.ts", 404);
  });
  backendBase = "http://127.0.0.1:1/functions/v1";  // nothing listens there
  NetworkService s = service();
  QString error;
  EXPECT_TRUE(download(s, link, &error).isEmpty());
  // The failed backend connection does not replace the provider's answer in the message.
  EXPECT_TRUE(error.startsWith(QString::fromLatin1(kBlockedPrefix) + "404 Preview: Not found: ")) << error.toStdString();
  // The echo holds the login twice, as query parameters and as parts of a path; neither form may
  // remain.
  EXPECT_FALSE(error.contains("s3cret")) << error.toStdString();
  EXPECT_FALSE(error.contains("bob")) << error.toStdString();
}

// Only a provider that answered and refused is "blocking": silence, cut replies, redirect
// loops, server failures and empty successful replies on every profile say what happened.
TEST_F(M3uDownloadTest, TheFinalMessageSaysWhatHappened) {
  CannedReply stall = CannedReply::text(kPlaylist);
  stall.stall = true;
  // The ten bytes sent before the cut already contain #EXTM3U, so the reply looks like a playlist
  // and is refused only for being incomplete.
  CannedReply cut = CannedReply::text(std::string(kPlaylist) + std::string(4096, '#'));
  cut.drop = true;
  cut.dropAfterBytes = 10;
  // Zero bytes inflated a thousandfold, and bytes at random: replies no refusal looks like.
  CannedReply zeros = CannedReply::text(gzipped(std::string(4 * 1024 * 1024, '\0')));
  // The body is already compressed, so the header is set by hand; the server's own gzip encoding
  // would compress it again.
  zeros.headers = {{"Content-Encoding", "gzip"}};
  std::string noise(64 * 1024, '\0');
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (char& c : noise) c = char(random() & 0xff);
  const CannedReply garbage = CannedReply::text(noise);
  struct Row {
    const char* name;
    std::function<CannedReply(const CapturedRequest&)> reply;
    QString error;  // a prefix for the blocking message
  };
  // Rows that test for _t change their answer at the fourth profile: three 503 or blank replies
  // followed by a 403 give the blocking message, because the last attempt decides. Where the four
  // replies are alike, the message names that failure instead.
  const Row rows[] = {
      {"stall", [stall](const CapturedRequest&) { return stall; }, NetworkService::kTimedOutText},
      {"cut mid-body", [cut](const CapturedRequest&) { return cut; }, NetworkService::kBadReplyText},
      {"gzip bomb of zero bytes", [zeros](const CapturedRequest&) { return zeros; }, NetworkService::kBadReplyText},
      {"random bytes", [garbage](const CapturedRequest&) { return garbage; }, NetworkService::kBadReplyText},
      {"redirect loop", [](const CapturedRequest&) { return CannedReply::redirect("/loop"); },
       NetworkService::kRedirectLoopText},
      {"503", [](const CapturedRequest&) { return CannedReply::text("busy", 503); },
       NetworkService::kServerFailedText.arg(503)},
      {"503, then a refusal", [](const CapturedRequest& r) { return r.param("_t").empty() ? CannedReply::text("busy", 503) : html(403); },
       QString::fromLatin1(kBlockedPrefix) + "403 Preview: "},
      {"200 with an empty body", [](const CapturedRequest&) { return CannedReply::text("", 200); },
       NetworkService::kEmptyPlaylistText},
      {"200 with blank lines, then a refusal",
       [](const CapturedRequest& r) { return r.param("_t").empty() ? CannedReply::text("\r\n \n", 200) : html(403); },
       QString::fromLatin1(kBlockedPrefix) + "403 Preview: "},
  };
  backendBase = "http://127.0.0.1:1/functions/v1";  // nothing listens there
  server.on("/loop", CannedReply::redirect("/loop"));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Makes the count of four below belong to this row alone.
    server.clearRequests();
    server.on("/list.m3u", r.reply);
    // With 300 ms for each attempt, the stalled row takes about 4 × 300 = 1200 ms instead of 20
    // seconds at the default.
    NetworkService s = service(300);
    QString error;
    EXPECT_TRUE(download(s, link, &error).isEmpty());
    // A failure of this kind does not end the search: each profile still gets its turn. Hops to
    // /loop have another path and are not counted.
    EXPECT_EQ(playlistRequests().size(), 4u);
    EXPECT_TRUE(error.startsWith(r.error)) << error.toStdString();
    EXPECT_FALSE(error.contains("s3cret")) << error.toStdString();
    EXPECT_TRUE(files().isEmpty());
    // Lets go of the replies the server still holds back before the next row begins.
    server.releaseStalls();
  }
}

TEST_F(M3uDownloadTest, UnusableAddressFailsAtOnceAndCancelLeavesNoFile) {
  NetworkService s = service();
  // One has no scheme, one no host and one neither; each must fail before anything is sent.
  for (const char* bad : {"host/list.m3u", "http://", "not a url"}) {
    QString error;
    EXPECT_TRUE(download(s, bad, &error).isEmpty());
    EXPECT_EQ(error, "Invalid URL format") << bad;
  }
  EXPECT_EQ(server.requestCount(), 0u);

  CannedReply stall = CannedReply::text(std::string(kPlaylist) + std::string(4096, '#'));
  stall.stall = true;
  // The body is over 4 KiB, so stopping after 1000 bytes keeps the download in the middle of its
  // reply when the cancel comes.
  stall.stallAfterBytes = 1000;
  server.on("/list.m3u", stall);
  platform::CancelToken cancel;
  auto task = s.downloadM3uToFile(link, cancel);
  // Cancelling before the request arrives would test a download that had not yet reached the
  // server.
  ASSERT_TRUE(test::waitUntil([&] { return server.requestCount("/list.m3u") > 0; }));
  cancel.cancel();
  // Waits on the task directly, because a cancellation is reported by its own exception type and
  // not as a PlaylistSourceError.
  EXPECT_THROW(test::waitRethrow(std::move(task)), platform::CancelledError);
  // A cancelled attempt does not move on to the next profile.
  EXPECT_EQ(server.requestCount("/list.m3u"), 1u);
  EXPECT_TRUE(files().isEmpty()) << files().join(',').toStdString();
  server.releaseStalls();
}

TEST_F(M3uDownloadTest, LeftoverDownloadsAreSweptAfterTenMinutes) {
  const QString old = dir.filePath("m3u_1_1.m3u");
  // A partial file this fresh may belong to a download still running, so its age protects it.
  const QString recent = dir.filePath("m3u_2_2.m3u.part");
  const QString other = dir.filePath("keep.m3u");
  for (const QString& p : {old, recent, other}) ASSERT_TRUE(test::writeBytes(p, "x"));
  QFile f(old);
  // Qt can change a file's time only while the file is open.
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  // Eleven minutes puts the file just past the ten-minute limit.
  ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-11 * 60), QFileDevice::FileModificationTime));
  f.close();
  server.on("/list.m3u", CannedReply::text(kPlaylist));
  NetworkService s = service();
  const QString path = download(s, link);
  EXPECT_FALSE(QFile::exists(old));
  EXPECT_TRUE(QFile::exists(recent));
  EXPECT_TRUE(QFile::exists(other));
  EXPECT_TRUE(QFile::exists(path));
}

TEST_F(M3uDownloadTest, EndlessOrExplodingRepliesStopAtTheCapOrDeadline) {
  // Large pieces let the endless body reach the 4 MiB cap after about 64 of them.
  std::string line;
  while (line.size() < 64 * 1024) line += "#EXTINF:-1,Again\nhttp://h/again.ts\n";
  struct Row {
    const char* name;
    CannedReply reply;
    qint64 maxBytes;
    int totalMs;
    const char* error;
  };
  CannedReply endless = CannedReply::text(kPlaylist);
  endless.endlessTail = line;
  // Compressed once here (about 16 KiB on the wire for 16 MiB of text), not by the server per request.
  CannedReply bomb = CannedReply::text(gzipped(std::string(kPlaylist) + std::string(16 * 1024 * 1024, '\n')));
  bomb.headers = {{"Content-Encoding", "gzip"}};
  CannedReply drip = endless;
  // 35 bytes every 20 ms come to about 1 KB in the 600 ms allowed, so the total deadline ends this
  // row long before its size cap.
  drip.endlessTail = "#EXTINF:-1,Again\nhttp://h/again.ts\n";
  drip.chunkDelayMs = 20;
  const Row rows[] = {
      {"endless body", endless, 4 * 1024 * 1024, 15 * 60 * 1000, "Provider reply too large"},
      {"gzip bomb", bomb, 4 * 1024 * 1024, 15 * 60 * 1000, "Provider reply too large"},
      {"endless drip", drip, 1024LL * 1024 * 1024, 600, "Playlist download failed: reply too slow (timed out)"},
  };
  // The backend would deliver a good playlist, so a download that wrongly fell back to it would
  // succeed and fail the row.
  server.on("/functions/v1/fetch-m3u", CannedReply::text(kPlaylist));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    server.clearRequests();
    server.on("/list.m3u", r.reply);
    // The 30-second attempt limit is far longer than the 600 ms total, so the drip cannot end by a
    // single attempt timing out and moving to the next profile.
    NetworkService s = service(30000, r.maxBytes, r.totalMs);
    QString error;
    EXPECT_TRUE(download(s, link, &error).isEmpty());
    EXPECT_EQ(error, r.error);
    // Neither another profile nor the backend is asked for the same reply.
    EXPECT_EQ(server.requestCount("/list.m3u"), 1u);
    EXPECT_EQ(server.requestCount("/functions/v1/fetch-m3u"), 0u);
    EXPECT_TRUE(files().isEmpty()) << files().join(',').toStdString();
  }
}

// The early stops: a drip under the low-speed limit, a bomb far below the size cap, and a
// volume without room; each ends the download without another profile or the backend.
TEST_F(M3uDownloadTest, DripsBombsAndAFullDiskStopEarly) {
  CannedReply drip = CannedReply::text(kPlaylist);
  drip.endlessTail = "#EXTINF:-1,Again\nhttp://h/again.ts\n";
  drip.chunkDelayMs = 20;  // under 2 KB a second, steady enough for the receive time-out
  // 8 MiB of text is a small part of the 1 GiB cap used below, so only the limit on expansion can
  // stop it.
  CannedReply bomb = CannedReply::text(gzipped(std::string(kPlaylist) + std::string(8 * 1024 * 1024, '\n')));
  bomb.headers = {{"Content-Encoding", "gzip"}};
  struct Row {
    const char* name;
    CannedReply reply;
    std::function<void(NetworkService::Options&)> tweak;
    QString error;
    // Zero where the room on the volume is checked before the first request goes out, one where
    // the reply itself ends the download.
    size_t requests;
  };
  const Row rows[] = {
      {"drip", drip,
       [](NetworkService::Options& o) {
         // At 35 bytes every 20 ms, about 700 bytes arrive in a 400 ms window, far under 8 KiB.
         o.lowSpeedBytes = 8 * 1024;
         o.lowSpeedWindowMs = 400;
       },
       NetworkService::kTooSlowText, 1},
      {"bomb", bomb, [](NetworkService::Options& o) { o.bombSlackBytes = 1024 * 1024; }, "Provider reply too large", 1},
      {"no room", CannedReply::text(kPlaylist),
       [](NetworkService::Options& o) { o.minFreeBytes = std::numeric_limits<qint64>::max() / 2; },
       NetworkService::kNoSpaceText, 0},
  };
  server.on("/functions/v1/fetch-m3u", CannedReply::text(kPlaylist));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    server.clearRequests();
    server.on("/list.m3u", r.reply);
    // The size cap and the total time stay at their wide defaults, so each row ends by the one
    // option it changes.
    NetworkService s = service(30000, 1024LL * 1024 * 1024, 15 * 60 * 1000, r.tweak);
    QString error;
    EXPECT_TRUE(download(s, link, &error).isEmpty());
    EXPECT_EQ(error, r.error);
    EXPECT_EQ(server.requestCount("/list.m3u"), r.requests);
    EXPECT_EQ(server.requestCount("/functions/v1/fetch-m3u"), 0u);
    EXPECT_TRUE(files().isEmpty()) << files().join(',').toStdString();
  }
}

namespace {

// A box with little room left still loads a small playlist; a reply bigger than the room stops
// with the full-disk message and leaves nothing behind.
TEST_F(M3uDownloadTest, ANearlyFullVolumeTakesWhatFits) {
  // Small enough to fill quickly, yet with enough room to pass the free-space check made before a
  // download.
  test::FullDisk volume(48LL * 1024 * 1024);
  if (!volume.ok()) GTEST_SKIP() << "needs root to mount a small volume";
  // Replaces the fixture's directory. It runs inside service(), while `volume` is still alive.
  const auto onVolume = [&](NetworkService::Options& o) { o.directory = volume.path(); };
  NetworkService s = service(30000, 1024LL * 1024 * 1024, 15 * 60 * 1000, onVolume);
  const QDir volumeDir(volume.path());

  server.on("/list.m3u", CannedReply::text(kPlaylist));
  QString error;
  const QString path = download(s, link, &error);
  ASSERT_FALSE(path.isEmpty()) << error.toStdString();
  EXPECT_EQ(readAll(path), QByteArray(kPlaylist));
  // Gives the space back and leaves the volume empty for the last check.
  QFile::remove(path);

  // 64 MiB of text cannot fit on the 48 MiB volume, while the 1 GiB size cap stays out of reach,
  // so the disk is what stops it.
  std::string big = "#EXTM3U\n";
  while (big.size() < 64u * 1024 * 1024) big += "#EXTINF:-1,A channel with a long name\nhttp://h/stream.ts\n";
  server.on("/list.m3u", CannedReply::text(big));
  // A backend that fails cannot leave a playlist of its own on the volume.
  server.on("/functions/v1/fetch-m3u", CannedReply::text("{}", 500));
  error.clear();
  EXPECT_TRUE(download(s, link, &error).isEmpty());
  EXPECT_EQ(error, NetworkService::kNoSpaceText);
  // Looks at the mounted volume, since files() lists the fixture's own directory, which this
  // service does not use.
  EXPECT_TRUE(volumeDir.entryList(QDir::Files).isEmpty()) << volumeDir.entryList(QDir::Files).join(',').toStdString();
}

}  // namespace
