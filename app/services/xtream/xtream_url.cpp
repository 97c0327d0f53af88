/*
 * Turns plain server, login and id values into request URLs. For an action, the login and action
 * name go into a parameter list, to which the caller's extras are added; scriptUrl then drops
 * repeated names and encodes what is left. Path-style addresses are encoded segment by segment. No
 * function keeps state, and the two checks at the end only answer yes or no: no builder here calls
 * them.
 */
#include "services/xtream/xtream_url.h"

#include <QUrl>

namespace ombrix::xtream_url {

QString serverBase(const QString& baseUrl) {
  return baseUrl.endsWith(QLatin1Char('/')) ? baseUrl.left(baseUrl.size() - 1) : baseUrl;
}

QString encodeComponent(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

QString scriptUrl(const QString& base, const QString& script, const QueryParams& params) {
  // Names are compared before encoding and keep the place of their first appearance: a=1, b=2, a=3
  // gives "a=3&b=2".
  QueryParams merged;
  merged.reserve(params.size());
  for (const auto& p : params) {
    bool replaced = false;
    for (auto& m : merged) {
      if (m.first == p.first) {
        m.second = p.second;
        replaced = true;
        break;
      }
    }
    if (!replaced) merged.append(p);
  }
  QString url = base + QLatin1Char('/') + script;
  for (qsizetype i = 0; i < merged.size(); ++i) {
    url += i == 0 ? QLatin1Char('?') : QLatin1Char('&');
    url += encodeComponent(merged[i].first) + QLatin1Char('=') + encodeComponent(merged[i].second);
  }
  return url;
}

QString actionUrl(const QString& base, const QString& username, const QString& password, const QString& action,
                  const QueryParams& extra) {
  QueryParams params{{QStringLiteral("username"), username},
                     {QStringLiteral("password"), password},
                     {QStringLiteral("action"), action}};
  // Appended last, so an extra that reuses one of the three names above wins in scriptUrl.
  params += extra;
  return scriptUrl(base, QStringLiteral("player_api.php"), params);
}

QString pathUrl(const QString& base, const QStringList& segments) {
  QString url = base;
  for (const QString& s : segments) url += QLatin1Char('/') + encodeComponent(s);
  return url;
}

bool isDigits(const QString& text) {
  if (text.isEmpty()) return false;
  for (QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  }
  return true;
}

bool isSafeExtension(const QString& text) {
  if (text.isEmpty() || text.size() > 6) return false;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    const bool ok = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
    if (!ok) return false;
  }
  return true;
}

}  // namespace ombrix::xtream_url
