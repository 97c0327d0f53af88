/*
 * Runs BrandingService against a loopback HTTP server and a preference store that can be told to
 * fail one key. A refresh sends the device id, reads the seller record, downloads its images and
 * keeps the result as preferences and files. Tests set reply and replyStatus, call refresh(), then
 * count signals and image requests and look at what was stored. A bad reply or a failed write must
 * leave the previous branding whole, whereas a refused image costs just that image.
 */
#include "platform/log.h"
#include "platform/preferences.h"
#include "services/branding/branding_service.h"
#include "support/loopback_server.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mutex>
#include <qcoro/qcorotask.h>

namespace ombrix {
namespace {

using test::CannedReply;
using test::CapturedRequest;
using test::LoopbackServer;

// The solid colour tells one image from another, and the exact PNG bytes serve later as the
// expected file content: the service must store a download unaltered.
std::string brandPng(QRgb colour, int w = 32, int h = 16) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  img.save(&buffer, "PNG");
  return bytes.toStdString();
}

QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Memory preferences whose writes of one key fail (a full disk halfway through).
class FailingPrefs final : public platform::Preferences {
public:
  QString failKey;
  std::optional<platform::PrefValue> value(const QString& key) const override { return _inner.value(key); }
  bool setValue(const QString& key, const platform::PrefValue& v) override {
    // An empty failKey matches none of the keys used, so the store works normally until a test
    // names one.
    return key == failKey ? false : _inner.setValue(key, v);
  }
  bool remove(const QString& key) override { return key == failKey ? false : _inner.remove(key); }
  bool contains(const QString& key) const override { return _inner.contains(key); }
  QStringList keys() const override { return _inner.keys(); }
  bool clear() override { return _inner.clear(); }

private:
  platform::MemoryPreferences _inner;
};

class BrandingFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // reply and replyStatus are read when a request arrives, so a test can change the answer
    // between two refreshes without a new handler.
    server.on("/functions/v1/seller-info", [this](const CapturedRequest& req) {
      lastBody = req.body;
      lastKey = req.header("apikey");
      if (replyStatus != 200) return CannedReply::text("{}", replyStatus);
      return CannedReply::text(reply);
    });
    server.on("/logo-a.png", CannedReply{200, brandPng(0xFF112233), "image/png"});
    server.on("/logo-b.png", CannedReply{200, brandPng(0xFF445566), "image/png"});
    server.on("/splash.png", CannedReply{200, brandPng(0xFF778899, 64, 36), "image/png"});
    server.on("/page.html", CannedReply{200, "<html>not an image</html>", "text/html"});
    // 9 MiB of plain characters labelled image/png: the content type alone must not get a body
    // accepted.
    server.on("/huge.png", CannedReply{200, std::string(9 * 1024 * 1024, 'x'), "image/png"});
    service = std::make_unique<BrandingService>(
        &prefs, [this] { return BackendEndpoint{server.qurl("/functions/v1"), QStringLiteral("key-1")}; },
        dir.filePath(QStringLiteral("branding")));
    service->setAllowLoopbackHttp(true);
  }

  // Builds a record whose fields need tidying: spaces round the store name, a colour without its #
  // and one that is no colour. extra goes in as raw JSON before the closing braces, so it must
  // start with a comma.
  std::string seller(const std::string& logo, const std::string& extra = {}) {
    return R"({"seller":{"id":7,"username":"aurora","store_name":"  Aurora TV ","logo_url":")" + server.url(logo) +
           R"(","message":"Hi","phone_number":"+1 555","is_whitelabel":true,"primary_color":"abc",)"
           R"("accent_color":"not-hex","splash_url":")" + server.url("/splash.png") +
           R"(","support_email":"a@b.example","telegram_link":"https://t.me/x","store_slug":"aurora")" + extra + "}}";
  }

  void refresh(const char* id = "aa:bb") { QCoro::waitFor(service->refreshInBackground(QString::fromLatin1(id))); }
  size_t imageRequests() { return server.requestCount("/logo-a.png") + server.requestCount("/logo-b.png") + server.requestCount("/splash.png"); }

  QTemporaryDir dir;
  LoopbackServer server;
  FailingPrefs prefs;
  // Declared after server and prefs, so it is destroyed before the objects it was given.
  std::unique_ptr<BrandingService> service;
  std::string reply;
  int replyStatus = 200;
  std::string lastBody;
  std::string lastKey;
};

TEST_F(BrandingFixture, WhitelabelRecordIsStoredAppliedAndNotFetchedTwice) {
  reply = seller("/logo-a.png");
  QSignalSpy changed(service.get(), &BrandingService::changed);
  refresh();
  EXPECT_EQ(lastKey, "key-1");
  EXPECT_NE(lastBody.find("\"action\":\"get_by_mac\""), std::string::npos);
  EXPECT_NE(lastBody.find("\"mac\":\"aa:bb\""), std::string::npos);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_TRUE(service->isWhitelabel());
  EXPECT_EQ(service->storeName(), "Aurora TV");
  EXPECT_EQ(service->appBarTitleWithSection("  Movies "), QString::fromUtf8("Aurora TV · Movies"));
  EXPECT_EQ(service->appBarTitleWithSection("  "), "Aurora TV");
  EXPECT_EQ(prefs.getString("brand_primary_color"), "#abc");
  EXPECT_EQ(service->primary(), 0xFFAABBCCu);
  EXPECT_EQ(prefs.getString("brand_accent_color"), "#A855F7");
  EXPECT_EQ(service->accent(), 0xFFA855F7u);
  // The card is the primary colour moved 6% of the way to white: red 0xAA is 170, and 170 + 85 *
  // 0.06 = 175.1 is cut to 175.
  EXPECT_EQ(qRed(service->card()), int(0xAA + (255 - 0xAA) * 0.06));
  ASSERT_TRUE(service->logoFile());
  EXPECT_EQ(fileBytes(*service->logoFile()).toStdString(), brandPng(0xFF112233));
  EXPECT_TRUE(QFile::exists(*service->splashFile()));
  EXPECT_EQ(prefs.getString("brand_snapshot")->size(), 64);
  const auto card = service->sellerMapForUi();
  ASSERT_TRUE(card);
  EXPECT_EQ(card->value("logo"), "");
  EXPECT_EQ(card->value("logo_file"), *service->logoFile());
  EXPECT_EQ(card->value("telegram"), "https://t.me/x");
  EXPECT_EQ(imageRequests(), 2u);

  refresh();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(imageRequests(), 2u);

  // A file deleted behind the service's back is fetched again.
  QFile::remove(*service->logoFile());
  refresh();
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(server.requestCount("/logo-a.png"), 2u);
  // The splash is still on disk, so just the missing logo is requested again.
  EXPECT_EQ(server.requestCount("/splash.png"), 1u);

  // The stored branding comes back in a new service before any network call.
  BrandingService restarted(&prefs, [] { return BackendEndpoint{}; }, dir.filePath(QStringLiteral("branding")));
  QCoro::waitFor(restarted.loadFromPrefs());
  EXPECT_EQ(restarted.storeName(), "Aurora TV");
  EXPECT_EQ(restarted.primary(), 0xFFAABBCCu);
}

TEST_F(BrandingFixture, NonWhitelabelReplyResetsOnceAndDeletesTheImages) {
  reply = seller("/logo-a.png");
  refresh();
  // The paths are copied first, since the reset drops them and the deletion could not be checked
  // afterwards.
  const QString logo = *service->logoFile();
  const QString splash = *service->splashFile();
  QSignalSpy changed(service.get(), &BrandingService::changed);
  // A valid object without a seller means the device has no white label, and resets the branding.
  // The malformed replies in FailedRepliesChangeNothing are ignored instead.
  reply = R"({"other":1})";
  refresh();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_FALSE(service->isWhitelabel());
  EXPECT_EQ(service->storeName(), "Ombrix Player");
  EXPECT_EQ(service->accent(), BrandingService::kBuiltInAccent);
  EXPECT_FALSE(QFile::exists(logo));
  EXPECT_FALSE(QFile::exists(splash));
  EXPECT_FALSE(prefs.contains("brand_logo_local_path"));
  EXPECT_EQ(prefs.getString("brand_snapshot"), BrandingService::kNonWhitelabelMarker);
  EXPECT_FALSE(service->sellerMapForUi());
  reply = R"({"seller":{"is_whitelabel":"true"}})";  // a text is not exactly true
  refresh();
  EXPECT_EQ(changed.count(), 1);
}

TEST_F(BrandingFixture, FailedRepliesChangeNothing) {
  reply = seller("/logo-a.png");
  refresh();
  QSignalSpy changed(service.get(), &BrandingService::changed);
  const QStringList before = prefs.keys();
  reply = seller("/logo-b.png");
  for (int status : {404, 503}) {
    replyStatus = status;
    refresh();
  }
  replyStatus = 200;
  // A seller that is a text counts as malformed, unlike an absent one, so even this valid JSON
  // must not trigger the reset.
  for (const char* body : {"not json", "[1,2]", R"({"seller":"text"})"}) {
    reply = body;
    refresh();
  }
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(prefs.keys(), before);
  EXPECT_EQ(service->storeName(), "Aurora TV");
  EXPECT_EQ(server.requestCount("/logo-b.png"), 0u);
}

TEST_F(BrandingFixture, FailureMidwayLeavesThePreviousBrandingWhole) {
  reply = seller("/logo-a.png");
  refresh();
  const QString logo = *service->logoFile();
  std::map<QString, std::optional<platform::PrefValue>> before;
  // Values are kept, not just key names, so that a key left holding part of the new record would
  // show.
  for (const QString& k : prefs.keys()) before[k] = prefs.value(k);
  QSignalSpy changed(service.get(), &BrandingService::changed);

  prefs.failKey = QStringLiteral("brand_phone");  // after the name, colours and addresses
  reply = seller("/logo-b.png", R"(,"store_name":"Borealis")");
  refresh();
  // The new logo was downloaded in the failed run, so undoing has to cover files as well as
  // preferences: the old logo must be in place, and neither a .new nor a .old copy may remain.
  EXPECT_EQ(server.requestCount("/logo-b.png"), 1u);
  EXPECT_EQ(changed.count(), 0);
  for (const auto& [k, v] : before) EXPECT_EQ(prefs.value(k), v) << k.toStdString();
  EXPECT_EQ(prefs.keys().size(), before.size());
  EXPECT_EQ(fileBytes(logo).toStdString(), brandPng(0xFF112233));
  EXPECT_FALSE(QFile::exists(logo + ".new"));
  EXPECT_FALSE(QFile::exists(logo + ".old"));
  EXPECT_EQ(service->storeName(), "Aurora TV");

  prefs.failKey.clear();
  // The same record is applied once the write works, so the failed run must not have been
  // remembered as done.
  refresh();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(fileBytes(logo).toStdString(), brandPng(0xFF445566));
}

std::mutex g_brandLogMutex;
// The sink is a plain function with no access to the fixture, hence the globals; the mutex covers
// the append here and the reading in the test.
QStringList g_brandLogLines;
void captureBrandLog(platform::LogLevel, const QString& line) {
  std::lock_guard lock(g_brandLogMutex);
  g_brandLogLines.append(line);
}

TEST_F(BrandingFixture, ImagesMustBeHttpsSmallAndDecodable) {
  platform::setLogSink(&captureBrandLog);
  for (const char* bad : {"/page.html", "/huge.png"}) {
    reply = seller(bad);
    refresh(bad);
    EXPECT_FALSE(prefs.contains("brand_logo_local_path")) << bad;
    // Logo and splash are judged separately: the bad logo is dropped while the splash from the
    // same record is kept.
    EXPECT_TRUE(prefs.contains("brand_splash_local_path")) << bad;
    EXPECT_FALSE(QFile::exists(dir.filePath("branding/logo_cache"))) << bad;
  }
  platform::setLogSink(nullptr);
  {
    // The failures are logged by host only: no path of the seller's address.
    std::lock_guard lock(g_brandLogMutex);
    const QStringList failures = g_brandLogLines.filter(QStringLiteral("Branding image download failed"));
    EXPECT_EQ(failures.size(), 2);
    for (const QString& line : failures) {
      EXPECT_TRUE(line.contains(QStringLiteral("(127.0.0.1)"))) << line.toStdString();
      EXPECT_FALSE(line.contains(QStringLiteral("page.html")) || line.contains(QStringLiteral("huge.png"))) << line.toStdString();
    }
    g_brandLogLines.clear();
  }
  // Without the loopback exception the address is refused before a request goes out, so the server
  // sees none for the logo.
  service->setAllowLoopbackHttp(false);
  QFile::remove(dir.filePath("branding/splash_cache"));
  reply = seller("/logo-a.png");
  refresh();
  EXPECT_EQ(server.requestCount("/logo-a.png"), 0u);
  EXPECT_FALSE(prefs.contains("brand_logo_local_path"));
  EXPECT_TRUE(service->isWhitelabel());  // the rest of the branding still applies

  // HTTPS passes without the flag, while plain HTTP needs both the flag and a loopback host. The
  // flag does not open the way for a file address.
  EXPECT_TRUE(BrandingService::imageUrlAllowed("https://cdn.example/l.png", false));
  EXPECT_FALSE(BrandingService::imageUrlAllowed("http://cdn.example/l.png", true));
  EXPECT_TRUE(BrandingService::imageUrlAllowed("http://127.0.0.1:9/l.png", true));
  EXPECT_FALSE(BrandingService::imageUrlAllowed("http://127.0.0.1:9/l.png", false));
  EXPECT_FALSE(BrandingService::imageUrlAllowed("file:///etc/passwd", true));
}

TEST(BrandingRules, ColoursAndMarker) {
  // Three digits are doubled each (abc to AABBCC) and six are taken as they are, both fully
  // opaque; eight carry their own alpha first. Five digits, a non-hex digit or no text give the
  // fallback, here 1.
  EXPECT_EQ(BrandingService::parseHex("#abc", 1), 0xFFAABBCCu);
  EXPECT_EQ(BrandingService::parseHex(" 0B0812 ", 1), 0xFF0B0812u);
  EXPECT_EQ(BrandingService::parseHex("#80112233", 1), 0x80112233u);
  EXPECT_EQ(BrandingService::parseHex("#12345", 1), 1u);
  EXPECT_EQ(BrandingService::parseHex("#ggg", 1), 1u);
  EXPECT_EQ(BrandingService::parseHex("", 1), 1u);
  // Returns the text to store, not a colour value: it is trimmed and gains a # but is neither
  // expanded nor changed in case.
  EXPECT_EQ(BrandingService::hexOrFallback(" abc ", "#000"), "#abc");
  EXPECT_EQ(BrandingService::hexOrFallback("#FF00AA", "#000"), "#FF00AA");
  EXPECT_EQ(BrandingService::hexOrFallback("red", "#000"), "#000");
  // Field order and unknown fields do not matter; a changed field does; numbers and texts of
  // the same digits are one value.
  const QString a = BrandingService::snapshotFromSeller(R"({"id":7,"store_name":"A","is_whitelabel":true})");
  EXPECT_EQ(a, BrandingService::snapshotFromSeller(R"({"is_whitelabel":true,"extra":1,"store_name":"A","id":"7"})"));
  EXPECT_NE(a, BrandingService::snapshotFromSeller(R"({"id":7,"store_name":"B","is_whitelabel":true})"));
  EXPECT_EQ(a.size(), 64);
}

}  // namespace
}  // namespace ombrix
