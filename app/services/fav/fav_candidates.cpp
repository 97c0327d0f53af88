// The forms of one stream on this device's own provider lines, and the extra query words
// used to find other cuts and versions of a title.
#include <QSet>
#include <QUrl>

#include "services/cloudsync/cloudsync_localize.h"
#include "services/fav/fav_ref.h"
#include "utils/fav_match.h"

namespace ombrix {

namespace {

constexpr int kMaxCandidateUrls = 24;

// Authority without its port: the part before the last ":" (a bracketed IPv6 host whole).
QString candidateHostOf(const QString& authority) {
  const int colon = authority.lastIndexOf(u':');
  if (colon > 0 && !authority.contains(u']')) return authority.left(colon);
  return authority;
}

// Counts code points, so a character stored as a surrogate pair counts once.
int candidateCodePoints(const QString& s) { return int(s.toUcs4().size()); }

}  // namespace

QStringList FavMatch::baseVariants(const QString& base) {
  const QUrl u(base);
  if (!u.isValid() || u.host().isEmpty()) return {base};
  const QString scheme = u.scheme().toLower();
  const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
  if (u.port() != -1 && u.port() != defaultPort) return {base};
  QStringList out{base};
  QString host = u.host();
  // QUrl::host() returns an IPv6 address without its brackets, and they are needed again before a
  // port can follow.
  if (host.contains(u':')) host = QLatin1Char('[') + host + QLatin1Char(']');
  for (const QString& v : {scheme + QStringLiteral("://") + host,
                           scheme + QStringLiteral("://") + host + QLatin1Char(':') + QString::number(defaultPort)})
    if (!out.contains(v)) out << v;
  return out;
}

// Rebuilds the stream's URL for each line of the same provider, swapping in that line's base and
// login but keeping the stream id. The result is empty when url does not parse, lines is empty or
// no line matches.
QStringList FavMatch::candidateUrls(const QString& url, const QList<SyncLine>& lines,
                                    const std::optional<SyncLine>& activeLine) {
  const std::optional<FavUrlParts> parts = parse(url);
  if (!parts || lines.isEmpty()) return {};
  QList<SyncLine> ordered;
  // The active line goes first so that its URLs come before the cap can cut the list.
  if (activeLine) ordered << *activeLine;
  for (const SyncLine& l : lines)
    if (!ordered.contains(l)) ordered << l;
  QList<SyncLine> kept;
  for (const SyncLine& l : ordered)
    if (sameProvider(candidateHostOf(l.authority()), parts->host)) kept << l;
  if (kept.isEmpty()) return {};

  const QString kind = parts->kind.value_or(QStringLiteral("live"));
  // The stream's own extension is tried first; only live streams get the two alternatives.
  QStringList exts{parts->ext};
  if (kind == QLatin1String("live")) {
    for (const QString& e : {QStringLiteral(".ts"), QStringLiteral(".m3u8")})
      if (!exts.contains(e)) exts << e;
  }
  // The form the original URL had, with or without the kind segment, leads each pair.
  const bool kindedFirst = parts->kind.has_value();
  QStringList out;
  QSet<QString> seen;
  auto add = [&](const QString& u) {
    if (out.size() >= kMaxCandidateUrls || seen.contains(u)) return;
    seen.insert(u);
    out << u;
  };
  for (const SyncLine& l : kept) {
    for (const QString& base : baseVariants(l.baseUrl())) {
      for (const QString& ext : exts) {
        const QString tail = l.username() + QLatin1Char('/') + l.password() + QLatin1Char('/') + parts->streamId + ext;
        const QString kinded = base + QLatin1Char('/') + kind + QLatin1Char('/') + tail;
        const QString bare = base + QLatin1Char('/') + tail;
        add(kindedFirst ? kinded : bare);
        add(kindedFirst ? bare : kinded);
        // add ignores everything once the list is full, so the loops can end here.
        if (out.size() >= kMaxCandidateUrls) return out;
      }
    }
  }
  return out;
}

// Gives up to two search words, the first and last that are not stop words: a key "the return of
// the king" gives "return" and "king". Keys of a single token give none.
QStringList FavMatch::extensionQueries(const FavRef& ref) {
  if (ref.kind != QLatin1String("movie") && ref.kind != QLatin1String("series")) return {};
  QStringList tokens;
  for (const QString& t : refInfo(ref).key.split(u' ', Qt::SkipEmptyParts))
    if (t != QLatin1String("plus")) tokens << t;
  if (tokens.size() <= 1) return {};
  // Matched case-sensitively against whole tokens, so the key has to be in lower case for these to
  // be skipped.
  static const QSet<QString> stop{
      QStringLiteral("the"), QStringLiteral("a"),   QStringLiteral("an"),  QStringLiteral("of"),  QStringLiteral("and"),
      QStringLiteral("der"), QStringLiteral("die"), QStringLiteral("das"), QStringLiteral("le"),  QStringLiteral("la"),
      QStringLiteral("les"), QStringLiteral("el"),  QStringLiteral("los"), QStringLiteral("las"), QStringLiteral("il"),
      QStringLiteral("lo"),  QStringLiteral("al"),  QStringLiteral("de"),  QStringLiteral("del"), QStringLiteral("den"),
      QStringLiteral("det"), QStringLiteral("en"),  QStringLiteral("et")};
  QString firstWord, lastWord;
  for (const QString& t : tokens)
    if (!stop.contains(t)) {
      firstWord = t;
      break;
    }
  for (auto it = tokens.crbegin(); it != tokens.crend(); ++it)
    if (!stop.contains(*it)) {
      lastWord = *it;
      break;
    }
  QStringList out;
  // A word found from both ends is listed once. If every token is a stop word, both strings are
  // empty and fail the length test.
  for (const QString& w : {firstWord, lastWord})
    if (candidateCodePoints(w) >= 3 && !out.contains(w)) out << w;
  return out;
}

}  // namespace ombrix
