/*
 * Turns a playlist description into a catalogue by choosing between two sources, M3U and Xtream,
 * and falling back from one to the other where the address permits. load tests the input from the
 * most specific form to the least: uploaded text, account object, Xtream link, M3U-looking link,
 * then any other address. The credentialsFrom helpers extract the account, and the two source
 * functions can be replaced through the constructor. Between a failed attempt and its fallback the
 * cancel token is checked, so that a cancelled load doesn't go on to the second source.
 */
#include "services/playlists/universal_playlist_loader.h"

#include "platform/worker.h"
#include "services/catalog/catalog_recategorize.h"
#include "services/m3u/m3u_parser.h"
#include "services/m3u/network_service.h"
#include "services/xtream/xtream_client.h"

#include <QHash>

namespace ombrix {

using platform::CancelToken;
using platform::OJson;
using platform::Task;

namespace {

// The plus signs are replaced before percent-decoding; in the other order an encoded plus would
// become a space too. "a+b%2Bc" gives "a b+c".
QString loaderFormDecode(QString part) {
  part.replace(u'+', u' ');
  return QUrl::fromPercentEncoding(part.toUtf8());
}

// Query values read as form fields; a repeated name keeps its last value.
QHash<QString, QString> loaderFormQuery(const QUrl& url) {
  QHash<QString, QString> out;
  // Splitting happens on the encoded query so that an escaped "&" or "=" inside a value doesn't
  // cut it: "password=a%26b" yields "a&b". A part without "=" is kept under its name with an empty
  // value.
  const QString query = url.query(QUrl::FullyEncoded);
  for (const QString& part : query.split(u'&', Qt::SkipEmptyParts)) {
    const qsizetype eq = part.indexOf(u'=');
    out.insert(loaderFormDecode(eq < 0 ? part : part.left(eq)), eq < 0 ? QString() : loaderFormDecode(part.mid(eq + 1)));
  }
  return out;
}

QString loaderOrigin(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  QString host = url.host(QUrl::FullyEncoded).toLower();
  if (host.contains(u':')) host = u'[' + host + u']';
  QString out = scheme + QStringLiteral("://") + host;
  const int defaultPort = scheme == u"https" ? 443 : scheme == u"http" ? 80 : -1;
  if (url.port() != -1 && url.port() != defaultPort) out += u':' + QString::number(url.port());
  return out;
}

// The text form of any input value.
QString loaderTextOf(const OJson& input) {
  if (input.is_string()) return QString::fromStdString(input.get<std::string>());
  // Null reads as empty text, so a null account field counts as missing; a number becomes its
  // digits.
  if (input.is_null()) return {};
  return QString::fromStdString(platform::dumpJson(input));
}

bool loaderHasItems(const PlaylistData& d) { return d.liveCount() + d.movieCount() + d.seriesCount() > 0; }

PlaylistData loaderParseM3uWorker(QString& text) { return UniversalPlaylistLoader::parseM3uString(text); }

[[noreturn]] void loaderFail(const QString& message) { throw PlaylistSourceError(message); }

// The whole catalogue of the account through a client of its own (clients are cheap and
// hold no connection); the client lives in this frame until the load ends.
Task<PlaylistData> loaderXtreamCatalog(XtreamCredentials credentials, CancelToken cancel) {
  XtreamClient client(credentials.baseUrl, credentials.username, credentials.password);
  auto fetch = client.fetchPlaylist(std::move(cancel));
  PlaylistData data = co_await fetch;
  co_return data;
}

Task<PlaylistData> loaderM3uFromUrl(QString url, CancelToken cancel) {
  auto parse = M3uParser::parseFromUrl(std::move(url), std::move(cancel));
  PlaylistData data = co_await parse;
  co_return data;
}

}  // namespace

UniversalPlaylistLoader::UniversalPlaylistLoader(PlaylistSources sources) : _sources(std::move(sources)) {
  // Filling the gaps here lets loadXtream and loadM3u call their source without testing it.
  if (!_sources.m3uFromUrl) _sources.m3uFromUrl = &loaderM3uFromUrl;
  if (!_sources.xtreamCatalog) _sources.xtreamCatalog = &loaderXtreamCatalog;
}

UniversalPlaylistLoader& UniversalPlaylistLoader::instance() {
  static UniversalPlaylistLoader loader{PlaylistSources{}};
  return loader;
}

// Values are trimmed before the test, so a password of spaces alone counts as none. The base URL
// is the bare origin, unlike credentialsFromObject, which keeps the server's path.
std::optional<XtreamCredentials> UniversalPlaylistLoader::credentialsFromUrl(const QUrl& url) {
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return std::nullopt;
  const QHash<QString, QString> query = loaderFormQuery(url);
  const QString user = query.value(QStringLiteral("username")).trimmed();
  const QString pass = query.value(QStringLiteral("password")).trimmed();
  if (user.isEmpty() || pass.isEmpty()) return std::nullopt;
  return XtreamCredentials{loaderOrigin(url), user, pass};
}

std::optional<XtreamCredentials> UniversalPlaylistLoader::credentialsFromPlaylistUrl(const QString& url) {
  const QString text = url.trimmed();
  if (text.isEmpty()) return std::nullopt;
  // The lowercase copy serves the file-name test alone; the URL is built from the original text,
  // because user name and password are case-sensitive.
  const QString lower = text.toLower();
  if (!lower.contains(QLatin1String("get.php")) && !lower.contains(QLatin1String("player_api.php"))) return std::nullopt;
  return credentialsFromUrl(QUrl(text));
}

std::optional<XtreamCredentials> UniversalPlaylistLoader::credentialsFromObject(const OJson& input) {
  if (!input.is_object()) return std::nullopt;
  auto field = [&](const char* key) {
    const auto it = input.find(key);
    return it == input.end() ? QString() : loaderTextOf(*it).trimmed();
  };
  QString server = field("url");
  const QString user = field("username");
  const QString pass = field("password");
  if (server.isEmpty() || user.isEmpty() || pass.isEmpty()) return std::nullopt;
  if (server.endsWith(u'/')) server.chop(1);
  return XtreamCredentials{server, user, pass};
}

PlaylistData UniversalPlaylistLoader::parseM3uString(const QString& text) {
  return recategorizeAndSortPlaylist(M3uParser::parse(text));
}

Task<PlaylistData> UniversalPlaylistLoader::loadXtream(XtreamCredentials credentials, CancelToken cancel) {
  auto fetch = _sources.xtreamCatalog(std::move(credentials), std::move(cancel));
  PlaylistData data = co_await fetch;
  co_return data;
}

Task<PlaylistData> UniversalPlaylistLoader::loadM3u(QString url, CancelToken cancel) {
  auto fetch = _sources.m3uFromUrl(std::move(url), std::move(cancel));
  PlaylistData data = co_await fetch;
  co_return data;
}

Task<PlaylistData> UniversalPlaylistLoader::loadText(QString input, CancelToken cancel) {
  // Wraps the text as a JSON string without parsing it, so input that looks like a JSON object is
  // still treated as an address.
  OJson json(input.toStdString());
  auto loading = load(std::move(json), std::move(cancel));
  PlaylistData data = co_await loading;
  co_return data;
}

Task<PlaylistData> UniversalPlaylistLoader::load(OJson input, CancelToken cancel) {
  // Uploaded text.
  if (input.is_object()) {
    const auto it = input.find("m3u_content");
    // A value that isn't a string is passed over, and the object may still qualify as an account
    // below.
    if (it != input.end() && it->is_string()) {
      QString text = QString::fromStdString(it->get<std::string>()).trimmed();
      if (text.isEmpty()) loaderFail(QStringLiteral("Selected file is empty"));
      // Parsing and sorting run on a worker so that a large file doesn't hold up the calling
      // thread.
      auto parse = platform::runInWorker(&loaderParseM3uWorker, std::move(text));
      PlaylistData data = co_await parse;
      co_return data;
    }
  }
  // An account object.
  if (const auto creds = credentialsFromObject(input)) {
    auto source = loadXtream(*creds, cancel);
    PlaylistData data = co_await source;
    co_return data;
  }
  // Otherwise an address, which must be an absolute URL.
  const QString text = loaderTextOf(input).trimmed();
  if (text.isEmpty()) loaderFail(QStringLiteral("Playlist input is empty"));
  const QUrl url(text);
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) loaderFail(QStringLiteral("Invalid URL format"));

  const QString lower = text.toLower();
  const QHash<QString, QString> query = loaderFormQuery(url);
  // Tests for the names alone. With a blank value this is true while credentialsFromUrl finds no
  // account, so the Xtream attempt is skipped but the failure text further down stays the combined
  // one.
  const bool queryCredentials = query.contains(QStringLiteral("username")) && query.contains(QStringLiteral("password"));

  // Xtream links: their account is loaded, and one without credentials fails.
  for (const char* file : {"get.php", "player_api.php"}) {
    // The name is searched in the whole address, and "get.php" is tried first, so it is the one
    // named in the error if both occur.
    if (!lower.contains(QLatin1String(file))) continue;
    const auto creds = credentialsFromUrl(url);
    if (!creds) loaderFail(QString::fromLatin1(file) + QStringLiteral(" URL missing username/password"));
    auto source = loadXtream(*creds, cancel);
    PlaylistData data = co_await source;
    co_return data;
  }

  // The endings are tested on the full text, query included: "list.m3u?token=1" doesn't count and
  // takes the last route, while "type=m3u_plus" matches the third test.
  const bool m3uLooking = lower.endsWith(QLatin1String(".m3u")) || lower.endsWith(QLatin1String(".m3u8")) ||
                          lower.contains(QLatin1String("type=m3u"));
  if (m3uLooking) {
    // An M3U link that also names an account: the account first when it has a catalogue.
    if (queryCredentials) {
      if (const auto creds = credentialsFromUrl(url)) {
        std::optional<PlaylistData> xtream;
        // Any failure here just leaves xtream empty, and an account without a single item is
        // treated the same way: the M3U link gets its turn.
        try {
          auto source = loadXtream(*creds, cancel);
          PlaylistData data = co_await source;
          xtream = std::move(data);
        } catch (...) {
        }
        // The handler above also swallows a cancellation; without this check a cancelled load
        // would start the M3U download.
        cancel.throwIfCancelled();
        if (xtream && loaderHasItems(*xtream)) co_return std::move(*xtream);
      }
      std::exception_ptr failure;
      try {
        auto source = loadM3u(text, cancel);
        PlaylistData data = co_await source;
        co_return data;
      } catch (...) {
        // Kept for the message, but a cancellation must surface as itself and not as a failed
        // flow, hence the check before loaderFail.
        failure = std::current_exception();
      }
      cancel.throwIfCancelled();
      loaderFail(QStringLiteral("M3U flow failed after Xtream fallback: ") + sourceErrorMessage(failure));
    }
    // A plain M3U link; its failure passes through.
    auto source = loadM3u(text, cancel);
    PlaylistData data = co_await source;
    co_return data;
  }

  // Anything else: M3U first, then the account the address names.
  std::exception_ptr m3uFailure;
  // Unlike the Xtream attempt above, an M3U result is accepted here even when it holds no items.
  try {
    auto source = loadM3u(text, cancel);
    PlaylistData data = co_await source;
    co_return data;
  } catch (...) {
    // The exception is carried out of the handler because C++ doesn't allow co_await inside a
    // catch block, and the Xtream attempt has to wait.
    m3uFailure = std::current_exception();
  }
  cancel.throwIfCancelled();
  const QString m3uMessage = sourceErrorMessage(m3uFailure);
  const auto creds = credentialsFromUrl(url);
  // Without an account there is no second source, so the M3U message stands alone, rethrown as a
  // PlaylistSourceError.
  if (!creds) loaderFail(m3uMessage);
  std::exception_ptr xtreamFailure;
  try {
    auto source = loadXtream(*creds, cancel);
    PlaylistData data = co_await source;
    co_return data;
  } catch (...) {
    xtreamFailure = std::current_exception();
  }
  cancel.throwIfCancelled();
  // Both messages are reported, M3U first, since the address alone doesn't tell which source was
  // meant.
  loaderFail(QStringLiteral("M3U failed: ") + m3uMessage + QStringLiteral(" | Xtream failed: ") +
             sourceErrorMessage(xtreamFailure));
}

}  // namespace ombrix
