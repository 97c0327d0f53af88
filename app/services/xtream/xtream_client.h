#pragma once
// Client of one account on an Xtream-style provider (its player API): the account check, the
// category lists with their stale-while-revalidate cache, the streamed section download (the
// reply goes to a file, never whole into memory) with its decoding in a worker, the
// per-category fallback, the whole-catalog load, series/movie details, catch-up listings and
// the panel clock, and the two stream-URL rules the whole system uses.
//
// Threading: the asynchronous operations run on the calling thread's event loop (the UI loop);
// transfers run on the HTTP pool and decoding on workers. A client holds no connection and is
// cheap: callers build one per load or request. Destroying a client while a background
// category refresh runs is safe (the refresh keeps what it needs).
//
// Credentials: pass them plain; every URL is built by xtream_url (each query value and path
// segment percent-encoded once). No URL, user name or password reaches a log line or an error
// text.
//
// Failures are thrown as XtreamError (exact texts below), HttpRequestError (transport) or
// CancelledError; CatalogLoadDiagnostics::classify reads all of them.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "models/playlist_data.h"
#include "platform/free_space.h"
#include "platform/async.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "services/catchup/catchup_listing.h"
#include "services/xtream/xtream_url.h"

namespace ombrix {

// A provider failure with one of the fixed texts the load diagnostics classify:
// "Invalid Xtream credentials", "Account expired or banned", "HTTP <status> for <action>",
// "HTTP <status> for category list", "Provider reply is not valid JSON", "Provider reply holds
// no channel list", "Xtream connected but returned 0 channels. Provider: ... Response preview: ...".
class XtreamError : public std::runtime_error {
public:
  explicit XtreamError(const QString& message);
};

// "Provider reply is not valid JSON" and "Provider reply holds no channel list".
class XtreamFormatError : public XtreamError {
public:
  using XtreamError::XtreamError;
};

using XtreamBytesFn = std::function<void(qint64 received, qint64 total)>;  // total -1 = unknown
using XtreamStageFn = std::function<void(const QString& stage)>;

// What the response head said (passed to onResponse of a download).
struct XtreamResponseInfo {
  QString contentEncoding;    // lower-cased, "" when absent
  qint64 contentLength = -1;  // -1 when absent
  qint64 elapsedMs = 0;       // from the start of the request to the head
};

struct XtreamDownloadOptions {
  xtream_url::QueryParams extraParams;  // after username, password, action (same name replaces)
  XtreamBytesFn onProgress;  // (received, total) on the calling thread; an exception fails the download
  std::function<void(const XtreamResponseInfo&)> onResponse;  // once, when the head arrives
  int receiveTimeoutMs = 240000;
  platform::CancelToken cancel;
  // A reply that grows past this fails with "Provider reply too large" (the disk is not a sink
  // for an endless body).
  qint64 maxBytes = 1024LL * 1024 * 1024;
  // The download leaves this much free space on its volume ("Not enough free space ...").
  // Checked while writing, so a small reply still loads on a nearly full box.
  qint64 minFreeBytes = platform::kDownloadReserveBytes;
  // Once the body has begun, fewer bytes than this in a window fail it as too slow (a drip
  // would otherwise run on for as long as each piece beats the receive time-out). 0: the
  // client's list budget, which also bounds the head and the whole download.
  qint64 lowSpeedBytes = 0;
  int lowSpeedWindowMs = 0;
};

// Account info, categories and their order of one section (no streams).
struct XtreamPrelude {
  platform::OJson accountInfo = platform::OJson::object();  // the "user_info" object
  QHash<QString, QString> categoriesById;
  QStringList orderedCategoryIds;
};

struct XtreamSectionResult {
  ChannelList channels;
  // "source", "provider", "accountStatus", "expiryDate", "isLightweight", ["liveOnly"],
  // "recategorized".
  platform::OJson metadata = platform::OJson::object();
};

// Result of the per-category fallback.
struct XtreamPerCategoryResult {
  qint64 bytes = 0;    // characters of the merged JSON text (brackets included)
  int categories = 0;  // category requests started
  bool partial = false;  // stopped on the time budget or size cap
  qint64 rows = 0;     // items written
};

// Section triple: categories action, streams action, item kind.
struct XtreamSectionActions {
  QString categoriesAction;
  QString streamsAction;
  QString kind;  // "live", "movie", "series"
};

class XtreamClient {
public:
  explicit XtreamClient(QString baseUrl = {}, QString username = {}, QString password = {});
  ~XtreamClient();
  XtreamClient(const XtreamClient&) = delete;
  XtreamClient& operator=(const XtreamClient&) = delete;

  // The limits of its requests: `reply` for the account check, the categories, the listings
  // and the clock; `list` for a section's streams. A provider that drips its reply fails
  // within them as too slow ("transfer too slow"), not after the receive time-out of silence.
  struct Budgets {
    platform::TransferBudget reply = platform::TransferBudget::document();
    platform::TransferBudget list = platform::TransferBudget::list();
  };
  void setBudgets(const Budgets& budgets) { _budgets = budgets; }
  const Budgets& budgets() const { return _budgets; }

  const QString& baseUrl() const { return _baseUrl; }
  const QString& username() const { return _username; }
  const QString& password() const { return _password; }
  // The server base: baseUrl with one trailing "/" removed.
  QString base() const { return xtream_url::serverBase(_baseUrl); }
  // The player API address of an action with this account (query values encoded).
  QString actionUrl(const QString& action, const xtream_url::QueryParams& extra = {}) const;

  // ---- account and categories ----

  // The account check: the "user_info" object (empty when the reply has none). Fails with
  // "Invalid Xtream credentials" (401/403, or a reply that is not an object), "Account expired
  // or banned", or "HTTP <status> for get_account_info" (429, 5xx). One try.
  platform::Task<platform::OJson> getAccountInfo(platform::CancelToken cancel = {});

  // The decoded category reply of an action, from the response cache (memory, then disk; a hit
  // starts one background refresh per key and client) or the network. Only 2xx JSON bodies are
  // cached. strictStatus: 429/5xx fail with "HTTP <status> for category list".
  platform::Task<platform::OJson> fetchActionCachedJson(QString action, bool strictStatus = false,
                                                        platform::CancelToken cancel = {});
  static void parseCategories(const platform::OJson& decoded, QHash<QString, QString>& categoriesById,
                              QStringList& orderedIds);
  // The cache key of an action: "xtream_<base>_<username>_<action>_{}".
  QString cacheKey(const QString& action) const;

  // ---- sections ----

  static XtreamSectionActions actionsFor(const QString& section);  // "movies", "series", else live
  static QString streamsActionFor(const QString& section);

  // Account check and categories in parallel (each through CatalogLoadRetry).
  platform::Task<XtreamPrelude> fetchSectionPrelude(QString section, platform::CancelToken cancel = {});
  // One section: stages "checking", "categories", "downloading", "preparing"; progress through
  // onBytes at most every 200 ms.
  platform::Task<XtreamSectionResult> fetchSection(QString section, XtreamBytesFn onBytes = {},
                                                   XtreamStageFn onStage = {}, platform::CancelToken cancel = {});
  // Forgets the cached replies of the section's streams and categories actions.
  void invalidateSectionCache(const QString& section);
  // The whole catalog as one PlaylistData (live, movies, series; "Xtream").
  platform::Task<PlaylistData> fetchPlaylist(platform::CancelToken cancel = {});

  // ---- streamed download ----

  // Streams the reply of an action to `path` (through "<path>.part", renamed when complete),
  // with CatalogLoadRetry around each try. Returns the bytes written. A failed or cancelled
  // download leaves no ".part" and does not touch `path`.
  platform::Task<qint64> downloadActionToFile(QString action, QString path, XtreamDownloadOptions options = {});
  // One try of the above (the per-category fallback wraps it in its own retry).
  platform::Task<qint64> downloadActionToFileOnce(QString action, QString path, XtreamDownloadOptions options);
  // What a section download could write now (see platform::roomAboveReserve): its folder's
  // free space less the reserve it keeps; 0 or less is no room.
  static qint64 roomForDownload();

  // Whether a downloaded whole-section reply is empty: at most 64 bytes that trim to nothing,
  // "[]", "{}" or fewer than 3 characters.
  static bool isEmptyWholeBody(const QString& path);
  // The first 500 characters of a downloaded reply ("" on any failure).
  static QString readPreview(const QString& path);
  // Deletes "tvr_xc_<kind>_raw*" files of the directory older than 600 s (blocking; files only).
  static void sweepStaleRaw(const QString& directory, const QString& kind);
  // The raw section file name for a kind at a time: "tvr_xc_<kind>_raw_<micros>.json".
  static QString rawFileName(const QString& kind, qint64 micros);

  // Merges the streams action fetched once per category into rawPath as one JSON array (3
  // requests in flight, 90 s budget, 150 MiB cap, items deduplicated by id). Records "T:pc".
  platform::Task<XtreamPerCategoryResult> downloadSectionPerCategory(QString streamsAction, QString rawPath,
                                                                     QStringList orderedCategoryIds, QString kind,
                                                                     platform::CancelToken cancel = {});

  // ---- details, listings, clock ----

  // Series and movie details over player_api.php, panel_api.php and api.php in turn, cached in
  // memory for 30 minutes. None on any failure (never throws).
  static platform::Task<std::optional<platform::OJson>> getSeriesInfo(QString baseUrl, QString username,
                                                                      QString password, QString seriesId);
  static platform::Task<std::optional<platform::OJson>> getVodDetails(QString baseUrl, QString username,
                                                                      QString password, QString vodId);
  // The first 200 reply of the three endpoints (JSON reading), or none.
  static platform::Task<std::optional<platform::OJson>> apiCallWithFallback(QString baseUrl, QString username,
                                                                            QString password, QString action,
                                                                            xtream_url::QueryParams params);

  // The catch-up programmes of one live channel; fails only with CatchupException. One retry of
  // time-outs, network failures, 429 and 5xx. The client's credentials must be plain: a caller
  // holding them percent-encoded (as cut from a stream URL's path) decodes them first, since
  // the URL builder encodes once.
  platform::Task<QList<CatchupProgramme>> fetchChannelListings(QString streamId, platform::CancelToken cancel,
                                                               int archiveDays, qint64 nowSec,
                                                               std::function<void(qint64 ms)> onParsed = {});
  // The wait before the listing retry: 300 ms plus 0 to 200 ms at random (replaceable in tests).
  static std::function<int()>& listingRetryDelay();
  // The panel clock of this account, or none (never throws; 8 s in all).
  platform::Task<std::optional<ServerClock>> fetchServerClock();

  // ---- stream URLs and reply reading (pure, any thread) ----

  // "<base>/live/<user>/<pass>/<id>.ts", "/movie/.../<id>.<ext>", "/series/.../<id>.<ext>"
  // (kind "episode" or "series"); any other kind gives the live form. Each segment is encoded;
  // the id must be ASCII digits and the extension [A-Za-z0-9]{1,6} (else "mp4"), otherwise "".
  static QString buildStreamUrl(const QString& base, const QString& username, const QString& password,
                                const QString& id, const QString& kind,
                                const std::optional<QString>& extension = std::nullopt);
  // Trimmed, lower-cased: starts with http://, https://, rtmp:// or rtsp://, holds no space and
  // has at least 12 characters.
  static bool isValidStreamUrl(const QString& url);

  // Title cleaning: a leading quality tag ("4K -", "HD:") and then a leading "top -" removed.
  static QString cleanContentTitle(const QString& title);
  // Catch-up days of a provider item (tv_archive, tv_archive_duration), capped at 365.
  static int archiveDaysOf(const platform::OJson& item);
  // The item list inside any decoded reply (shared with the category reading and the preparer).
  static std::vector<const platform::OJson*> extractChannelsFrom(const platform::OJson& value);
  static bool looksLikeChannel(const platform::OJson& map);
  // The JSON reading of a reply body: trimmed; "" gives {}; not JSON gives {"raw": text}.
  static platform::OJson decodeJson(const QString& body);

private:
  struct Shared;
  struct RawBody {
    QString body;
    bool cacheable = false;  // a 2xx JSON reply
  };
  platform::Task<RawBody> fetchRawBody(QString action, bool strictStatus, platform::CancelToken cancel);
  static platform::Task<void> refreshInBackground(std::shared_ptr<Shared> shared, QString key, QString url,
                                                  platform::TransferBudget budget);
  platform::Task<ChannelList> fetchAndBuildSection(XtreamSectionActions actions, XtreamPrelude categories,
                                                   std::function<void(const QString&)> onPreview,
                                                   XtreamStageFn onStage, XtreamBytesFn onBytes,
                                                   platform::CancelToken cancel);
  platform::Task<XtreamPrelude> prelude(XtreamSectionActions actions, bool withRetry, XtreamStageFn onStage,
                                        platform::CancelToken cancel);
  platform::OJson sectionMetadata(const platform::OJson& accountInfo) const;

  QString _baseUrl;
  QString _username;
  QString _password;
  std::shared_ptr<Shared> _shared;  // running background refreshes
  Budgets _budgets;
};

}  // namespace ombrix
