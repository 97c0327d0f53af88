/*
 * Reduces a stream URL to a text that stays the same when only scheme, credentials or the order of
 * query members change, and guesses a kind from the path. The history code compares these
 * signatures when no row has the exact URL. Everything is lower-cased first, so signatures are for
 * comparison and cannot be played.
 */
#include "services/cloudsync/cloudsync_key.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace ombrix {

namespace {

// Upper case is not handled because signature lower-cases the URL beforehand.
bool isSchemeChar(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'.' || c == u'-';
}

// Length of a leading "^[a-z][a-z0-9+.\-]*://", or 0.
qsizetype schemeLength(const QString& s) {
  if (s.isEmpty() || s.at(0) < u'a' || s.at(0) > u'z') return 0;
  qsizetype i = 1;
  while (i < s.size() && isSchemeChar(s.at(i))) ++i;
  return s.mid(i, 3) == QStringLiteral("://") ? i + 3 : 0;
}

}  // namespace

// For live, movie and series paths only host, kind and id remain: host:8080/movie/u/p/12.mkv and
// host:8080/movie/12.ts both give host:8080|movie|12.
QString SyncKey::signature(const QString& url) {
  static const QRegularExpression xtreamFull(
      QStringLiteral("^/(live|movie|series)/[^/]+/[^/]+/([^/.?#]+)(\\.[a-z0-9]+)?$"));
  static const QRegularExpression xtreamBare(QStringLiteral("^/(live|movie|series)/([^/.?#]+)(\\.[a-z0-9]+)?$"));
  static const QStringList credentialNames = {QStringLiteral("username"), QStringLiteral("password"),
                                              QStringLiteral("user"),     QStringLiteral("pass"),
                                              QStringLiteral("pwd"),      QStringLiteral("token"),
                                              QStringLiteral("key"),      QStringLiteral("auth")};

  QString s = url.trimmed().toLower();
  s.remove(0, schemeLength(s));

  qsizetype cut = s.size();
  for (QChar stop : {u'/', u'?', u'#'}) {
    const qsizetype at = s.indexOf(stop);
    if (at >= 0 && at < cut) cut = at;
  }
  QString authority = s.left(cut);
  QString rest = s.mid(cut);
  if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) authority = authority.mid(at + 1);
  // Both ports are dropped whatever the scheme was, since the scheme is already gone; :8080 stays.
  if (authority.endsWith(QStringLiteral(":80")) || authority.endsWith(QStringLiteral(":443")))
    authority.truncate(authority.lastIndexOf(u':'));
  // Makes host?a=1 equal to host/?a=1.
  if (rest.startsWith(u'?') || rest.startsWith(u'#')) rest.prepend(u'/');

  auto m = xtreamFull.match(rest);
  if (!m.hasMatch()) m = xtreamBare.match(rest);
  if (m.hasMatch()) return authority + u'|' + m.captured(1) + u'|' + m.captured(2);

  if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) rest.truncate(hash);
  const qsizetype q = rest.indexOf(u'?');
  if (q < 0) return authority + rest;
  const QString path = rest.left(q);
  QStringList members;
  for (const QString& member : rest.mid(q + 1).split(u'&', Qt::SkipEmptyParts)) {
    const QString name = member.section(u'=', 0, 0);
    if (!credentialNames.contains(name)) members << member;
  }
  // Sorting removes the order: b=2&token=x&a=1 becomes a=1&b=2.
  std::sort(members.begin(), members.end());
  return members.isEmpty() ? authority + path : authority + path + u'?' + members.join(u'&');
}

// Anything without a movie or series segment counts as live, an empty URL included.
QString SyncKey::inferKind(const QString& url) {
  const QString lower = url.toLower();
  if (lower.contains(QStringLiteral("/movie/"))) return QStringLiteral("movie");
  if (lower.contains(QStringLiteral("/series/"))) return QStringLiteral("series");
  return QStringLiteral("live");
}

}  // namespace ombrix
