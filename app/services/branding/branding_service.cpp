/*
 * Fills the in-memory branding that the UI reads from stored preferences, and brings those
 * preferences up to date from the backend. A refresh fetches the seller record, reduces it to a
 * marker and stops early when the marker and the local images still match what is stored.
 * Otherwise it stages the images, swaps the files, writes the keys, reloads the fields and then
 * emits changed(). A record that is not white-label takes a shorter path that stores the built-in
 * values but ends in the same reload and signal. The fields are never set from the network reply
 * directly, so what is shown after a refresh is what the next start will load.
 */
#include "services/branding/branding_service.h"

#include "platform/app_dirs.h"
#include "platform/digest.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/settings.h"
#include "platform/worker.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QImageReader>
#include <QUrl>

#include <array>
#include <cstdio>
#include <stdexcept>

namespace ombrix {

using platform::OJson;
using platform::Task;

const QString BrandingService::kBuiltInStoreName = QStringLiteral("Ombrix Player");
const QString BrandingService::kBuiltInMessage = QStringLiteral("Welcome");
// Stored in place of a seller's hash once the built-in branding has been saved. It can never equal
// a SHA-256 hex text, so a seller who becomes white-label later always counts as changed.
const QString BrandingService::kNonWhitelabelMarker = QStringLiteral("{\"whitelabel\":false}");

namespace {

// Logs name the image's host only: a seller's address may carry tokens in its path or query.
QString brandHostForLog(const QString& url) {
  // A text without a recognisable host gives "?", so a malformed address is not written to the log
  // either.
  const QString host = QUrl(url.trimmed()).host();
  return host.isEmpty() ? QStringLiteral("?") : host;
}

// These names are the on-disk format: renaming one makes the value saved under the old name
// invisible to loadFromPrefs.
const QString kKeyWhitelabel = QStringLiteral("brand_is_whitelabel");
const QString kKeyStoreName = QStringLiteral("brand_store_name");
const QString kKeyMessage = QStringLiteral("brand_message");
const QString kKeyPrimary = QStringLiteral("brand_primary_color");
const QString kKeyAccent = QStringLiteral("brand_accent_color");
const QString kKeyLogoUrl = QStringLiteral("brand_logo_url");
const QString kKeySplashUrl = QStringLiteral("brand_splash_url");
const QString kKeyPhone = QStringLiteral("brand_phone");
const QString kKeyEmail = QStringLiteral("brand_support_email");
const QString kKeyTelegram = QStringLiteral("brand_telegram");
const QString kKeySlug = QStringLiteral("brand_store_slug");
const QString kKeyLogoPath = QStringLiteral("brand_logo_local_path");
const QString kKeySplashPath = QStringLiteral("brand_splash_local_path");
const QString kKeySnapshot = QStringLiteral("brand_snapshot");

// The fields that count as a change of branding. Adding or renaming one alters every marker, so
// the next refresh stores the branding again even if the seller changed nothing.
const std::array<const char*, 13> kSellerFields = {
    "id", "username", "store_name", "logo_url", "message", "phone_number", "is_whitelabel",
    "primary_color", "accent_color", "splash_url", "support_email", "telegram_link", "store_slug"};

// A field's text form: strings as they are, numbers and other values as compact JSON,
// absent or null as the empty text.
QString brandFieldText(const OJson& obj, const char* key) {
  // Absent, null and empty text all come out the same, so a backend that switches between them
  // does not change the marker.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  return QString::fromStdString(platform::dumpJson(*it));
}

// A missing key and a stored empty text look alike here; code that must tell them apart reads the
// preference itself.
QString storedText(const platform::Preferences& p, const QString& key) { return p.getString(key).value_or(QString()); }

bool fileExists(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

// A brand key's new value, or none to remove it.
using KeyChange = std::pair<QString, std::optional<platform::PrefValue>>;

// Input of the decode job. The bytes are reached through a non-const reference because QBuffer
// takes a pointer to a modifiable array.
struct ImageCheck {
  QByteArray bytes;
};

// Checks cheapest first: the format, then the size the header declares, then a full decode, which
// also catches damaged data behind a good header. The size limit comes before the decode so that a
// small file declaring huge dimensions does not allocate its pixels. 8192 x 8192 passes, 8193 x 10
// does not; a format that declares no size is judged by the decode alone.
bool brandBytesDecode(ImageCheck& in) {
  QBuffer buffer(&in.bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  if (!reader.canRead()) return false;
  const QSize size = reader.size();
  if (size.isValid() && (size.width() > 8192 || size.height() > 8192)) return false;
  return !reader.read().isNull();
}

// QFile::rename refuses an existing destination, while the POSIX rename used here replaces it in
// one step, so a leftover ".old" file does not block the next swap.
bool renameReplacing(const QString& from, const QString& to) {
  return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

}  // namespace

// What a refresh has prepared for one image before anything is committed.
struct BrandingService::Staged {
  QString target;    // the fixed file in the branding directory
  QString newFile;   // downloaded bytes waiting to replace target; empty = none
  // With neither keep nor newFile set, because there is no address or the download was refused,
  // the commit moves the current file aside and then deletes it.
  bool keep = false; // target stays as it is
};

BrandingService::BrandingService(platform::Preferences* prefs, std::function<BackendEndpoint()> endpoint,
                                 QString brandingDir, QObject* parent)
    : QObject(parent), _prefs(prefs), _api(std::move(endpoint)),
      _dir(brandingDir.isEmpty() ? platform::AppDirs::appSupport() + QStringLiteral("/branding") : brandingDir) {
  // Read once at construction; a later change of the setting has no effect on this object, but
  // setAllowLoopbackHttp does.
  _allowLoopbackHttp = platform::AppSettings::value(QStringLiteral("allow_loopback_http")) == QLatin1String("1");
  // These limits belong to the backend calls made through _api. Image downloads build their own
  // request with a longer receive timeout.
  ApiService::Limits limits;
  limits.connectTimeoutMs = 12000;
  limits.receiveTimeoutMs = 20000;
  _api.setLimits(limits);
  // Gives the getters usable values until loadFromPrefs runs; the constructor itself reads no
  // stored branding.
  applyDefaults();
}

BrandingService& BrandingService::instance() {
  // Created on first use and never deleted, so it is not torn down among the other static objects
  // at exit.
  static BrandingService* service = new BrandingService();
  return *service;
}

platform::Preferences& BrandingService::prefs() const { return _prefs ? *_prefs : platform::Preferences::instance(); }

// Changes the fields only: the preferences stay as they are and no signal is sent, so callers emit
// changed() themselves when it is due.
void BrandingService::applyDefaults() {
  _storeName = kBuiltInStoreName;
  _message = kBuiltInMessage;
  _whitelabel = false;
  _logoUrl.reset();
  _logoFile.reset();
  _splashFile.reset();
  _phone.reset();
  _supportEmail.reset();
  _telegram.reset();
  _primary = kBuiltInPrimary;
  _accent = kBuiltInAccent;
  _card = kBuiltInCard;
}

// Three digits are doubled one by one, so "#abc" becomes "aabbcc" and then 0xFFAABBCC. Six digits
// get an opaque alpha; eight are taken as alpha first, so "80112233" is half-transparent 0x112233.
// Any other length gives the fallback.
QRgb BrandingService::parseHex(const QString& text, QRgb fallback) {
  QString t = text.trimmed();
  if (t.startsWith(u'#')) t = t.mid(1);
  if (t.isEmpty()) return fallback;
  if (t.size() == 3) {
    QString wide;
    for (QChar c : t) wide += QString(2, c);
    t = wide;
  }
  if (t.size() != 6 && t.size() != 8) return fallback;
  // The length alone is not enough: toUInt in base 16 accepts a prefix, so "0x12ab" would pass as
  // six digits. Characters above 127 are refused explicitly because isxdigit only sees their
  // Latin-1 form.
  for (QChar c : t) {
    if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 127) return fallback;
  }
  bool ok = false;
  const uint value = t.toUInt(&ok, 16);
  if (!ok) return fallback;
  return t.size() == 6 ? (0xFF000000u | value) : QRgb(value);
}

// Returns text, not a colour: accepted input keeps its digits and gains a "#" if it lacks one, so
// "abc" gives "#abc". One probe would not do, since the valid colour "01020304" equals the first
// probe value; it differs from the second and is accepted.
QString BrandingService::hexOrFallback(const QString& value, const QString& fallback) {
  const QString t = value.trimmed();
  if (t.isEmpty()) return fallback;
  // Two different fallbacks tell a rejected text from an accepted one.
  if (parseHex(t, 0x01020304u) == 0x01020304u && parseHex(t, 0x05060708u) == 0x05060708u) return fallback;
  return t.startsWith(u'#') ? t : QStringLiteral("#") + t;
}

// The keys are sorted, so the order in which the backend sends the fields does not matter. Input
// that is not a JSON object is hashed as if every field were absent, rather than reported as an
// error.
QString BrandingService::snapshotFromSeller(const QByteArray& sellerJson) {
  const auto parsed = platform::parseJson(sellerJson);
  const OJson seller = parsed && parsed->is_object() ? *parsed : OJson::object();
  nlohmann::json sorted = nlohmann::json::object();  // std::map: keys in ascending order
  for (const char* key : kSellerFields) {
    if (std::string_view(key) == "is_whitelabel") {
      auto it = seller.find(key);
      // Only a JSON true counts, the same test that refreshInBackground applies; the text "true"
      // or the number 1 gives "false".
      sorted[key] = (it != seller.end() && it->is_boolean() && it->get<bool>()) ? "true" : "false";
    } else {
      sorted[key] = brandFieldText(seller, key).toStdString();
    }
  }
  return platform::sha256Hex(QByteArray::fromStdString(sorted.dump()));
}

bool BrandingService::imageUrlAllowed(const QString& url, bool allowLoopbackHttp) {
  const QUrl u(url);
  if (!u.isValid() || u.host().isEmpty()) return false;
  const QString scheme = u.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  if (scheme != QLatin1String("http") || !allowLoopbackHttp) return false;
  if (u.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress addr(u.host());
  return !addr.isNull() && addr.isLoopback();
}

// Never suspends, so other code on the UI thread cannot see the fields half replaced. A missing
// white-label flag counts as false and brings back the built-in values, whatever the other keys
// hold. It sends no signal.
Task<void> BrandingService::loadFromPrefs() {
  const platform::Preferences& p = prefs();
  if (!p.getBool(kKeyWhitelabel).value_or(false)) {
    applyDefaults();
    co_return;
  }
  _whitelabel = true;
  const QString name = storedText(p, kKeyStoreName).trimmed();
  _storeName = name.isEmpty() ? kBuiltInStoreName : name;
  const QString msg = storedText(p, kKeyMessage).trimmed();
  _message = msg.isEmpty() ? kBuiltInMessage : msg;
  const QString logoUrl = storedText(p, kKeyLogoUrl);
  _logoUrl = logoUrl.isEmpty() ? std::nullopt : std::optional<QString>(logoUrl);
  _phone = p.getString(kKeyPhone);
  _supportEmail = p.getString(kKeyEmail);
  _telegram = p.getString(kKeyTelegram);
  _logoFile = p.getString(kKeyLogoPath);
  _splashFile = p.getString(kKeySplashPath);
  _primary = parseHex(storedText(p, kKeyPrimary), 0xFF221A2E);
  _accent = parseHex(storedText(p, kKeyAccent), 0xFF00D4FF);
  // The card colour is not stored but derived: each channel moves 6% of the way to 255 and is cut
  // to an integer. A channel of 11 becomes 11 + 244 * 0.06 = 25.64, so 25; an opaque alpha of 255
  // stays 255.
  auto towardsWhite = [](int c) { return int(c + (255 - c) * 0.06); };
  _card = qRgba(towardsWhite(qRed(_primary)), towardsWhite(qGreen(_primary)), towardsWhite(qBlue(_primary)),
                towardsWhite(qAlpha(_primary)));
  co_return;
}

// Tells whether each stored image address has its file on disk; an empty address needs none. This
// is what makes a refresh try again after a failed download: the address was stored but the path
// key was removed, so the answer is false although the marker matches.
bool BrandingService::localFilesMatchPrefs() const {
  const platform::Preferences& p = prefs();
  auto match = [&](const QString& urlKey, const QString& pathKey) {
    if (storedText(p, urlKey).trimmed().isEmpty()) return true;
    const QString path = storedText(p, pathKey);
    return !path.isEmpty() && fileExists(path);
  };
  return match(kKeyLogoUrl, kKeyLogoPath) && match(kKeySplashUrl, kKeySplashPath);
}

// Only our own two files are ever deleted, whatever a stored path says.
void BrandingService::deleteOwnFile(const QString& path) const {
  if (path.isEmpty()) return;
  // Both sides are made absolute and ".." parts are folded before comparing, so a stored path that
  // merely ends in "logo_cache" but leads to another directory is refused.
  const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const QString dir = QDir::cleanPath(QFileInfo(_dir).absoluteFilePath());
  if (clean != dir + QStringLiteral("/logo_cache") && clean != dir + QStringLiteral("/splash_cache")) return;
  QFile::remove(clean);
}

// Three outcomes: the target with keep set when nothing changed, the target with newFile set after
// a download, or none when the image was refused. None still lets the refresh store the texts,
// while a failed disk write throws and abandons the whole refresh. The staged pointer leads into
// the caller's frame, which stays alive while it awaits this task.
Task<std::optional<QString>> BrandingService::downloadIfChanged(QString url, QString target, QString storedUrl,
                                                                QString storedPath, Staged* staged) {
  staged->target = target;
  // The address alone does not prove the image is there: the stored path must name this target and
  // the file must exist, otherwise the same address is downloaded again.
  if (url == storedUrl && QDir::cleanPath(storedPath) == QDir::cleanPath(target) && fileExists(target)) {
    staged->keep = true;
    co_return target;
  }
  if (!imageUrlAllowed(url, _allowLoopbackHttp)) {
    platform::logLine("Branding", QStringLiteral("Branding image download failed (%1): not an https address").arg(brandHostForLog(url)),
                      platform::LogLevel::Debug);
    co_return std::nullopt;
  }
  platform::HttpRequest req;
  req.url = url;
  req.receiveTimeoutMs = 30000;
  req.maxBodyBytes = kMaxImageBytes;
  platform::TransferBudget::image().applyTo(req);
  req.failOnErrorStatus = false;
  Task<platform::HttpResult> send = platform::HttpClient::send(std::move(req));
  // The service may be destroyed during this wait. From here on the code uses only parameters,
  // locals and static helpers, no members; the caller checks that the service still exists.
  platform::HttpResult result = co_await send;
  if (!result.ok() || result->status != 200 || result->body.isEmpty()) {
    const QString why = result.ok() ? QStringLiteral("status %1").arg(result->status) : result.error().message;
    platform::logLine("Branding", QStringLiteral("Branding image download failed (%1): %2").arg(brandHostForLog(url), why),
                      platform::LogLevel::Debug);
    co_return std::nullopt;
  }
  ImageCheck check{result->body};
  // Decoding a large image takes noticeable time, so it runs in a worker instead of on the UI
  // thread.
  Task<bool> decode = platform::runInWorker(&brandBytesDecode, check);
  const bool decodes = co_await decode;
  if (!decodes) {
    platform::logLine("Branding", QStringLiteral("Branding image download failed (%1): not an image").arg(brandHostForLog(url)),
                      platform::LogLevel::Debug);
    co_return std::nullopt;
  }
  // Written beside the target, so the current image stays usable until the commit and the later
  // rename stays within one directory.
  const QString newFile = target + QStringLiteral(".new");
  QFile f(newFile);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(result->body) != result->body.size() ||
      !f.flush()) {
    f.close();
    QFile::remove(newFile);
    throw std::runtime_error("cannot write the branding image");
  }
  f.close();
  staged->newFile = newFile;
  co_return target;
}

Task<void> BrandingService::persistNonWhitelabel() {
  platform::Preferences& p = prefs();
  // Already stored, so nothing is written and no signal is sent; repeated refreshes for an
  // ordinary device end here.
  if (storedText(p, kKeySnapshot) == kNonWhitelabelMarker) co_return;
  // Read before the keys are removed, because the files are deleted afterwards.
  const QString logoPath = storedText(p, kKeyLogoPath);
  const QString splashPath = storedText(p, kKeySplashPath);
  const std::vector<KeyChange> changes = {
      {kKeyWhitelabel, platform::PrefValue(false)},
      {kKeyStoreName, platform::PrefValue(kBuiltInStoreName)},
      {kKeyMessage, platform::PrefValue(kBuiltInMessage)},
      {kKeyLogoUrl, std::nullopt},
      {kKeySplashUrl, std::nullopt},
      {kKeyPhone, std::nullopt},
      {kKeyEmail, std::nullopt},
      {kKeyTelegram, std::nullopt},
      {kKeySlug, std::nullopt},
      {kKeyLogoPath, std::nullopt},
      {kKeySplashPath, std::nullopt},
      {kKeySnapshot, platform::PrefValue(kNonWhitelabelMarker)},
  };
  // Every old value is collected before the first write. A rollback also covers keys not yet
  // reached, which merely get the value they already have.
  std::vector<KeyChange> previous;
  for (const auto& [key, v] : changes) previous.push_back({key, p.value(key)});
  for (const auto& [key, v] : changes) {
    // A key that is already missing counts as removed, so remove() is not asked about it.
    const bool ok = v ? p.setValue(key, *v) : (!p.contains(key) || p.remove(key));
    if (!ok) {
      for (const auto& [k, old] : previous) old ? p.setValue(k, *old) : p.remove(k);
      throw std::runtime_error("cannot store the built-in branding");
    }
  }
  // Only after all keys are stored: had a write failed, the restored paths would still lead to
  // existing files.
  deleteOwnFile(logoPath);
  deleteOwnFile(splashPath);
  co_await loadFromPrefs();
  emit changed();
}

Task<void> BrandingService::refreshInBackground(QString deviceId) {
  // A call made during a refresh returns at once and does not wait for the running one.
  if (deviceId.trimmed().isEmpty() || _refreshing) co_return;
  _refreshing = true;
  // The object may be deleted while a request is pending, so self is tested after the network
  // waits, before any member is touched.
  QPointer<BrandingService> self(this);
  // Declared outside the try block so that the catch can remove files that were downloaded but not
  // yet swapped in.
  Staged logo, splash;
  try {
    OJson body = OJson::object();
    body["action"] = "get_by_mac";
    body["mac"] = deviceId.toStdString();
    platform::HttpRequest req = _api.request(QStringLiteral("seller-info"), body);
    if (!req.url.startsWith(QLatin1String("http"))) throw std::runtime_error("backend address is not configured");
    Task<platform::HttpResult> send = platform::HttpClient::send(std::move(req));
    platform::HttpResult result = co_await send;
    if (!self) co_return;
    if (!result.ok()) throw std::runtime_error(result.error().message.toStdString());
    // Server errors are thrown and so logged. Other statuses, such as 404, end the refresh quietly
    // below and leave the stored branding alone.
    if (result->status >= 500 || result->status <= 0) {
      throw std::runtime_error(QStringLiteral("status %1").arg(result->status).toStdString());
    }
    if (result->status != 200) {
      _refreshing = false;
      co_return;
    }
    const auto map = ApiService::parseBodyMap(result->body);
    if (!map) {
      _refreshing = false;
      co_return;
    }
    auto sellerIt = map->find("seller");
    // A missing or null seller is a definite answer that brings back the built-in branding, unlike
    // an unreadable body or a seller of the wrong type, which change nothing.
    if (sellerIt == map->end() || sellerIt->is_null()) {
      Task<void> reset = persistNonWhitelabel();
      co_await reset;
      _refreshing = false;
      co_return;
    }
    if (!sellerIt->is_object()) {
      _refreshing = false;
      co_return;
    }
    const OJson seller = *sellerIt;
    auto wl = seller.find("is_whitelabel");
    if (wl == seller.end() || !wl->is_boolean() || !wl->get<bool>()) {
      Task<void> reset = persistNonWhitelabel();
      co_await reset;
      _refreshing = false;
      co_return;
    }
    platform::Preferences& p = prefs();
    const QString marker = snapshotFromSeller(QByteArray::fromStdString(platform::dumpJson(seller)));
    if (marker == storedText(p, kKeySnapshot) && localFilesMatchPrefs()) {
      _refreshing = false;
      co_return;
    }
    if (!QDir().mkpath(_dir)) throw std::runtime_error("cannot create the branding directory");

    const QString logoUrl = brandFieldText(seller, "logo_url").trimmed();
    const QString splashUrl = brandFieldText(seller, "splash_url").trimmed();
    std::optional<QString> logoPath, splashPath;
    // Set here as well as in downloadIfChanged, which is not called for an empty address; the
    // commit still needs the target then, to remove the old image.
    logo.target = _dir + QStringLiteral("/logo_cache");
    splash.target = _dir + QStringLiteral("/splash_cache");
    if (!logoUrl.isEmpty()) {
      Task<std::optional<QString>> dl = downloadIfChanged(logoUrl, logo.target, storedText(p, kKeyLogoUrl),
                                                          storedText(p, kKeyLogoPath), &logo);
      logoPath = co_await dl;
      if (!self) co_return;
    }
    if (!splashUrl.isEmpty()) {
      Task<std::optional<QString>> dl = downloadIfChanged(splashUrl, splash.target, storedText(p, kKeySplashUrl),
                                                          storedText(p, kKeySplashPath), &splash);
      splashPath = co_await dl;
      if (!self) co_return;
    }

    const QString storeName = brandFieldText(seller, "store_name").trimmed();
    const QString message = brandFieldText(seller, "message").trimmed();
    // No path removes the key. The address is stored all the same, and that mismatch is what
    // localFilesMatchPrefs notices on the next refresh.
    auto pathValue = [](const std::optional<QString>& path) {
      return path ? std::optional<platform::PrefValue>(*path) : std::nullopt;
    };
    // The marker stands last, so it is written only once all other keys were accepted. From here
    // to the reload nothing suspends, so no other UI-thread code runs in the middle of the swap.
    const std::vector<KeyChange> changes = {
        {kKeyWhitelabel, platform::PrefValue(true)},
        {kKeyStoreName, platform::PrefValue(storeName.isEmpty() ? kBuiltInStoreName : storeName)},
        {kKeyMessage, platform::PrefValue(message.isEmpty() ? kBuiltInMessage : message)},
        {kKeyPrimary, platform::PrefValue(hexOrFallback(brandFieldText(seller, "primary_color"), QStringLiteral("#0B0812")))},
        {kKeyAccent, platform::PrefValue(hexOrFallback(brandFieldText(seller, "accent_color"), QStringLiteral("#A855F7")))},
        {kKeyLogoUrl, platform::PrefValue(logoUrl)},
        {kKeySplashUrl, platform::PrefValue(splashUrl)},
        {kKeyPhone, platform::PrefValue(brandFieldText(seller, "phone_number"))},
        {kKeyEmail, platform::PrefValue(brandFieldText(seller, "support_email"))},
        {kKeyTelegram, platform::PrefValue(brandFieldText(seller, "telegram_link"))},
        {kKeySlug, platform::PrefValue(brandFieldText(seller, "store_slug"))},
        {kKeyLogoPath, pathValue(logoPath)},
        {kKeySplashPath, pathValue(splashPath)},
        {kKeySnapshot, platform::PrefValue(marker)},
    };

    // Files first: the current ones step aside (".old") so that a failure can put them back.
    std::vector<std::pair<QString, QString>> movedAside;  // old file, its place
    // Undoes the file swap: drops downloads still waiting, then renames each ".old" file back over
    // its place.
    auto restoreFiles = [&] {
      for (Staged* s : {&logo, &splash}) {
        if (!s->newFile.isEmpty()) QFile::remove(s->newFile);
      }
      for (const auto& [old, place] : movedAside) renameReplacing(old, place);
    };
    // For a new logo, logo_cache becomes logo_cache.old and logo_cache.new becomes logo_cache. A
    // kept image is skipped and so never enters movedAside.
    for (Staged* s : {&logo, &splash}) {
      if (s->keep) continue;
      if (fileExists(s->target)) {
        const QString old = s->target + QStringLiteral(".old");
        if (!renameReplacing(s->target, old)) {
          restoreFiles();
          throw std::runtime_error("cannot replace a branding image");
        }
        movedAside.push_back({old, s->target});
      }
      if (!s->newFile.isEmpty()) {
        if (!renameReplacing(s->newFile, s->target)) {
          restoreFiles();
          throw std::runtime_error("cannot replace a branding image");
        }
        // The download is now the target itself; clearing the name stops the clean-up code from
        // treating it as still waiting.
        s->newFile.clear();
      }
    }
    // Then every key, or none of them.
    std::vector<KeyChange> previous;
    for (const auto& [key, v] : changes) previous.push_back({key, p.value(key)});
    for (const auto& [key, v] : changes) {
      const bool ok = v ? p.setValue(key, *v) : (!p.contains(key) || p.remove(key));
      if (!ok) {
        for (const auto& [k, old] : previous) old ? p.setValue(k, *old) : p.remove(k);
        // The targets already hold the new images. They go first, so that a place which was empty
        // before is empty again; restoreFiles then puts back the ones that were moved aside.
        for (Staged* s : {&logo, &splash}) {
          if (!s->keep) QFile::remove(s->target);
        }
        restoreFiles();
        throw std::runtime_error(QStringLiteral("cannot store %1").arg(key).toStdString());
      }
    }
    // The old images are given up only now, when files and keys are both in place.
    for (const auto& [old, place] : movedAside) QFile::remove(old);
    // The reload comes before the signal, so slots that read the properties get the new values.
    co_await loadFromPrefs();
    emit changed();
  } catch (const std::exception& e) {
    if (!self) co_return;
    // Covers, for example, a logo that was downloaded before writing the splash image failed.
    for (Staged* s : {&logo, &splash}) {
      if (!s->newFile.isEmpty()) QFile::remove(s->newFile);
    }
    platform::logLine("Branding", QStringLiteral("Branding refresh error: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Debug);
  }
  // Reached after success and after a caught error alike. The early returns above clear the flag
  // themselves; a new one must do so too, or later refreshes would return at once.
  _refreshing = false;
}

// None means the built-in branding. The logo comes either as a local file or as an address, never
// both: the address is given only when the file is not on disk at the time of the call.
std::optional<QMap<QString, QString>> BrandingService::sellerMapForUi() const {
  if (!_whitelabel) return std::nullopt;
  const bool logoOnDisk = _logoFile && fileExists(*_logoFile);
  QMap<QString, QString> m;
  m.insert(QStringLiteral("store_name"), _storeName);
  m.insert(QStringLiteral("phone"), _phone.value_or(QString()));
  m.insert(QStringLiteral("message"), _message);
  m.insert(QStringLiteral("logo"), logoOnDisk ? QString() : _logoUrl.value_or(QString()));
  m.insert(QStringLiteral("logo_file"), logoOnDisk ? *_logoFile : QString());
  m.insert(QStringLiteral("support_email"), _supportEmail.value_or(QString()));
  m.insert(QStringLiteral("telegram"), _telegram.value_or(QString()));
  return m;
}

// A blank section gives the store name alone; "Live" gives "Ombrix Player · Live" with the
// built-in name.
QString BrandingService::appBarTitleWithSection(const QString& section) const {
  const QString s = section.trimmed();
  return s.isEmpty() ? _storeName : _storeName + QStringLiteral(" · ") + s;
}

namespace {
// A new image lands in the same file: the file's time in the URL lets the views' image cache
// tell the versions apart.
QString brandFileUrl(const std::optional<QString>& path) {
  // The file is looked up on each call, so an image deleted since the last load gives an empty URL
  // instead of a broken one.
  if (!path || path->isEmpty()) return {};
  const QFileInfo info(*path);
  if (!info.isFile()) return {};
  QUrl url = QUrl::fromLocalFile(*path);
  url.setQuery(QStringLiteral("v=%1").arg(info.lastModified().toMSecsSinceEpoch()));
  return url.toString();
}
}  // namespace

QString BrandingService::logoFileUrl() const { return brandFileUrl(_logoFile); }

QString BrandingService::splashFileUrl() const { return brandFileUrl(_splashFile); }

}  // namespace ombrix
