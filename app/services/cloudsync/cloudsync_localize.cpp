/*
 * Builds validated provider lines from account texts and moves a stream URL of another account
 * onto one of them when the host matches. Both ways of making a line end in tryCreate, so each
 * line has non-empty credentials and a base without trailing slashes. localize matches through
 * authorityOf and hostPart, so scheme, letter case and user info do not decide, and it answers
 * none when there is nothing to rewrite.
 */
#include "services/cloudsync/cloudsync_localize.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace ombrix {

std::optional<SyncLine> SyncLine::tryCreate(const QString& baseUrl, const std::optional<QString>& username,
                                            const std::optional<QString>& password) {
  QString base = baseUrl.trimmed();
  const QString user = username.value_or(QString()).trimmed();
  const QString pass = password.value_or(QString()).trimmed();
  if (base.isEmpty() || user.isEmpty() || pass.isEmpty()) return std::nullopt;
  while (base.endsWith(u'/')) base.chop(1);
  const QString lower = base.toLower();
  if (!lower.startsWith(QStringLiteral("http://")) && !lower.startsWith(QStringLiteral("https://")))
    return std::nullopt;
  if (SyncLocalize::authorityOf(base).isEmpty()) return std::nullopt;
  return SyncLine(base, user, pass);
}

std::optional<SyncLine> SyncLine::fromM3uUrl(const std::optional<QString>& m3uUrl) {
  const QUrl url(m3uUrl.value_or(QString()).trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  QString base = url.scheme() + QStringLiteral("://") + url.host();
  const int port = url.port();
  // QUrl gives -1 for a URL without an explicit port. 80 and 443 are left out under either scheme,
  // in step with authorityOf.
  if (port > 0 && port != 80 && port != 443) base += u':' + QString::number(port);
  const QUrlQuery query(url);
  const auto param = [&query](const QString& name) -> std::optional<QString> {
    if (!query.hasQueryItem(name)) return std::nullopt;
    return query.queryItemValue(name, QUrl::FullyDecoded);
  };
  return tryCreate(base, param(QStringLiteral("username")), param(QStringLiteral("password")));
}

QString SyncLine::authority() const { return SyncLocalize::authorityOf(_baseUrl); }

QString SyncLocalize::authorityOf(const QString& url) {
  QString s = url.trimmed().toLower();
  if (const qsizetype at = s.indexOf(QStringLiteral("://")); at >= 0) s.remove(0, at + 3);
  qsizetype cut = s.size();
  for (QChar stop : {u'/', u'?', u'#'}) {
    const qsizetype at = s.indexOf(stop);
    if (at >= 0 && at < cut) cut = at;
  }
  s.truncate(cut);
  if (const qsizetype at = s.lastIndexOf(u'@'); at >= 0) s.remove(0, at + 1);
  if (s.endsWith(QStringLiteral(":80")) || s.endsWith(QStringLiteral(":443"))) s.truncate(s.lastIndexOf(u':'));
  return s;
}

QString SyncLocalize::hostPart(const QString& authority) {
  const qsizetype colon = authority.lastIndexOf(u':');
  if (colon > 0 && !authority.contains(u']')) return authority.left(colon);
  return authority;
}

std::optional<QString> SyncLocalize::localize(const QString& url, const QList<SyncLine>& lines,
                                              const std::optional<SyncLine>& active) {
  static const QRegularExpression kinded(
      QStringLiteral("^(https?)://([^/]+)/(live|movie|series)/([^/]+)/([^/]+)/([^/.?#]+)(\\.[A-Za-z0-9]+)?$"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression bare(QStringLiteral("^(https?)://([^/]+)/([^/]+)/([^/]+)/(\\d+)(\\.[A-Za-z0-9]+)?$"),
                                       QRegularExpression::CaseInsensitiveOption);
  if (lines.isEmpty()) return std::nullopt;
  const QString trimmed = url.trimmed();

  QString kind, user, streamId, ext;
  if (const auto m = kinded.match(trimmed); m.hasMatch()) {
    kind = m.captured(3).toLower();
    user = m.captured(4);
    streamId = m.captured(6);
    ext = m.captured(7);
  } else if (const auto b = bare.match(trimmed); b.hasMatch()) {
    const QString first = b.captured(3).toLower();
    if (first == QStringLiteral("live") || first == QStringLiteral("movie") || first == QStringLiteral("series"))
      return std::nullopt;
    user = b.captured(3);
    streamId = b.captured(5);
    ext = b.captured(6);
  } else {
    return std::nullopt;
  }

  const QString authority = authorityOf(trimmed);
  if (authority.isEmpty()) return std::nullopt;
  const QString host = hostPart(authority);

  QList<const SyncLine*> candidates;
  for (const SyncLine& line : lines)
    if (hostPart(line.authority()) == host) candidates << &line;
  if (candidates.isEmpty()) return std::nullopt;
  // One line with the URL's own user name, compared case-sensitively, is enough to leave the URL
  // alone, even if another line is active.
  for (const SyncLine* line : candidates)
    if (line->username() == user) return std::nullopt;

  const SyncLine* chosen = candidates.first();
  // The active line wins only on the same host; otherwise the first match in list order is used.
  if (active && hostPart(active->authority()) == host) chosen = &*active;

  QString out = chosen->baseUrl() + u'/';
  // A URL without a kind segment keeps that shape after the rewrite.
  if (!kind.isEmpty()) out += kind + u'/';
  out += chosen->username() + u'/' + chosen->password() + u'/' + streamId + ext;
  return out;
}

}  // namespace ombrix
