#pragma once
// Fetches an M3U playlist into a private temporary file. Many providers refuse requests
// that do not look like a known player, so four request profiles are tried in order
// (browser, VLC, Kodi, okhttp with a cache-bust parameter); a body counts only when its first
// 512 KiB look like M3U ("#EXTINF" or "#EXTM3U"). When all four fail, the maker's backend
// fetches the playlist on the device's behalf ("fetch-m3u"); when that fails too, the call
// fails with what happened: kEmptyPlaylistText when every reply was a success with nothing in
// it, "Provider is blocking all requests. ..." when the provider answered and refused, else the
// server failure, the stall, the redirect loop, the cut or unreadable reply or the lost
// connection. A body past the size cap, announced or sent, ends it as "Provider reply too large".
//
// The playlist link carries the user's credentials: it never reaches a log or an error text.
// Files are created exclusively; a failed or cancelled attempt leaves no file behind.
#include "platform/free_space.h"
#include "platform/async.h"
#include "platform/http_client.h"
#include "services/backend/api_service.h"
#include "services/playlists/playlist_source_error.h"

#include <QString>
#include <functional>
#include <optional>

namespace ombrix {


// Form encoding of a query value (letters, digits and "-._*" kept, space as "+", the rest
// percent-encoded as UTF-8), as providers decode their query.
QString formUrlEncode(const QString& text);

class NetworkService {
public:
  struct Options {
    // Time-outs of the four attempts (connect, send and receive each).
    int attemptTimeoutsMs[4] = {30000, 20000, 20000, 20000};
    // The backend request.
    int backendConnectTimeoutMs = 20000;
    int backendSendTimeoutMs = 20000;
    int backendReceiveTimeoutMs = 30000;
    std::function<BackendEndpoint()> endpoint = &BackendEndpoint::fromSettings;
    // Where the files go; empty = the private temporary directory.
    QString directory;
    // A body past this many bytes, on the wire or inflated, ends the download with
    // "Provider reply too large": the disk is no sink for an endless or exploding reply.
    qint64 maxBytes = 1024LL * 1024 * 1024;
    // A compressed body that inflates past bombSlackBytes at more than maxRatio times its
    // size on the wire is a bomb (playlists compress about tenfold): "Provider reply too large".
    qint64 bombSlackBytes = 64LL * 1024 * 1024;
    int maxRatio = 100;
    // The download leaves this much free space on its volume: "Not enough free space ...".
    // Checked while writing, so a small playlist still loads on a nearly full box.
    qint64 minFreeBytes = platform::kDownloadReserveBytes;
    // A body that brings fewer bytes than this in a window ends the download as too slow (a
    // drip would otherwise run to the total time-out, profile after profile).
    qint64 lowSpeedBytes = platform::TransferBudget::list().lowSpeedBytes;
    int lowSpeedWindowMs = platform::TransferBudget::list().lowSpeedWindowMs;
    // A head still not complete this long after an attempt began ends that attempt (a head
    // dripped under the attempt's receive time-out, which silence would trip by then).
    int headTimeoutMs = 60000;
    // The direct attempts together may take this long; past it the download fails as timed out.
    int totalTimeoutMs = 15 * 60 * 1000;
  };

  NetworkService();
  explicit NetworkService(Options options);
  static NetworkService& instance();

  // Path of a new file holding the playlist; the caller deletes it. Throws
  // PlaylistSourceError ("Invalid URL format" for an unusable address, "Provider reply too
  // large", kNoSpaceText, kTooSlowText (a reply that came in under the low-speed floor or past
  // the total), kTimedOutText (no reply in time), kServerFailedText, kRedirectLoopText,
  // kBadReplyText (also a reply that is no text at all: random bytes, a bomb of zeros),
  // kConnectionLostText, kEmptyPlaylistText, else the blocking message) or
  // platform::CancelledError.
  platform::Task<QString> downloadM3uToFile(QString url, platform::CancelToken cancel = {});
  // What a download could write now (see platform::roomAboveReserve): its folder's free space
  // less the reserve it keeps; 0 or less is no room.
  qint64 roomForDownload() const;

  static inline const QString kNoSpaceText = QStringLiteral("Not enough free space for the playlist download");
  // With the status: every profile got a server failure (5xx).
  static inline const QString kServerFailedText =
      QStringLiteral("Playlist server failed (HTTP %1) on every attempt: a network or server fault");
  static inline const QString kConnectionLostText = QStringLiteral("Playlist download failed: connection lost");
  // The provider answered, but only with redirects in a loop, or with replies cut mid-body or
  // that could not be decoded.
  static inline const QString kRedirectLoopText = QStringLiteral("Playlist download failed: too many redirects");
  static inline const QString kBadReplyText = QStringLiteral("Playlist download failed: reply cut short or unreadable");
  static inline const QString kTimedOutText = QStringLiteral("Playlist download timed out");
  // The provider answered, but its playlist came in too slowly to be waited for.
  static inline const QString kTooSlowText = QStringLiteral("Playlist download failed: reply too slow (timed out)");
  // Every reply was a success (2xx) whose body held nothing but white space.
  static inline const QString kEmptyPlaylistText = QStringLiteral("Provider sent an empty playlist");

  // Pieces of the algorithm, public for their tests.
  static constexpr qint64 kSniffBytes = 512 * 1024;
  static bool looksLikeM3u(std::string_view text);
  // Whether the first bytes of a body are no text at all: a NUL byte, or more than one byte
  // in a hundred a control character other than white space (random bytes, an image, a
  // stream). An HTML or JSON refusal is text.
  static bool looksBinary(std::string_view head);
  static QString preview(const QString& text);  // trimmed, redacted, at most 200 characters
  static QString withCacheBust(const QString& url, qint64 nowMs);
  static QString originOf(const QString& url);  // scheme://host[:non-default port]
  // The playlist text of a backend reply body, or none.
  static std::optional<QByteArray> playlistFromBackendReply(int status, const QByteArray& body);

private:
  platform::Task<std::optional<QByteArray>> fetchFromBackend(QString url, platform::CancelToken cancel);
  QString directory() const;

  Options _options;
};

}  // namespace ombrix
