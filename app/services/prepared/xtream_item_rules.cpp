#include "services/prepared/xtream_item_rules.h"

#include <QUrl>

namespace ombrix {
namespace {

using platform::OJson;

qsizetype skipSpaces(const QString& s, qsizetype i) {
  while (i < s.size() && s[i].isSpace()) ++i;
  return i;
}

bool startsWithAt(const QString& s, qsizetype at, QLatin1StringView word) {
  return s.size() - at >= word.size() && QStringView(s).mid(at, word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

// "^\s*(4k|8k|uhd|fhd|hd)\s*[-:]\s*", ignoring case: the length of the match, or 0.
qsizetype qualityPrefix(const QString& s) {
  const qsizetype start = skipSpaces(s, 0);
  for (const char* tag : {"4k", "8k", "uhd", "fhd", "hd"}) {
    const QLatin1StringView word(tag);
    if (!startsWithAt(s, start, word)) continue;
    qsizetype i = skipSpaces(s, start + word.size());
    if (i < s.size() && (s[i] == u'-' || s[i] == u':')) return skipSpaces(s, i + 1);
  }
  return 0;
}

// "^\s*top\s*-\s*", ignoring case.
qsizetype topPrefix(const QString& s) {
  const qsizetype start = skipSpaces(s, 0);
  if (!startsWithAt(s, start, QLatin1StringView("top"))) return 0;
  const qsizetype i = skipSpaces(s, start + 3);
  if (i < s.size() && s[i] == u'-') return skipSpaces(s, i + 1);
  return 0;
}

bool allDigits(const QString& s) {
  if (s.isEmpty()) return false;
  for (QChar c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

bool plainExtension(const QString& s) {
  if (s.isEmpty() || s.size() > 6) return false;
  for (QChar c : s)
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))) return false;
  return true;
}

QString segment(const QString& s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); }

// A preparation builds thousands of URLs for one account: its encoded credentials are kept
// per thread.
const QString& encodedSegment(const QString& s, int which) {
  thread_local QString plain[2];
  thread_local QString encoded[2];
  if (plain[which] != s || encoded[which].isNull()) {
    plain[which] = s;
    encoded[which] = segment(s);
  }
  return encoded[which];
}

bool keyHas(const std::string& key, const char* needle) {
  std::string lower = key;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return lower.find(needle) != std::string::npos;
}

void extractInto(OJson&& value, std::vector<OJson>& out, int depth) {
  if (depth > 64) return;
  if (value.is_array()) {
    if (!value.empty() && value.front().is_object() && XtreamItemRules::looksLikeChannel(value.front())) {
      out.reserve(out.size() + value.size());
      for (OJson& item : value) out.push_back(std::move(item));
      return;
    }
    for (OJson& item : value) extractInto(std::move(item), out, depth + 1);
    return;
  }
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      std::vector<OJson> found;
      extractInto(std::move(member), found, depth + 1);
      if (!found.empty()) {
        for (OJson& item : found) out.push_back(std::move(item));
        return;
      }
    }
  }
}

}  // namespace

QString XtreamItemRules::cleanContentTitle(const QString& title) {
  QString s = title.trimmed();
  if (s.isEmpty()) return s;
  if (const qsizetype q = qualityPrefix(s)) s.remove(0, q);
  if (const qsizetype t = topPrefix(s)) s.remove(0, t);
  return s.trimmed();
}

bool XtreamItemRules::isValidStreamUrl(const QString& url) {
  // Checked on a trimmed view without copying: every catalogue row passes through here.
  const QStringView t = QStringView(url).trimmed();
  if (t.size() < 12 || t.contains(u' ')) return false;
  for (const char* scheme : {"http://", "https://", "rtmp://", "rtsp://"})
    if (t.startsWith(QLatin1StringView(scheme), Qt::CaseInsensitive)) return true;
  return false;
}

QString XtreamItemRules::buildStreamUrl(const QString& base, const QString& username, const QString& password,
                                        const QString& id, const QString& kind, const std::optional<QString>& extension) {
  if (!allDigits(id)) return {};
  QString server = base;
  if (server.endsWith(u'/')) server.chop(1);
  QString folder = QStringLiteral("live");
  QString ext = QStringLiteral("ts");
  if (kind == QLatin1String("movie") || kind == QLatin1String("episode") || kind == QLatin1String("series")) {
    folder = kind == QLatin1String("movie") ? QStringLiteral("movie") : QStringLiteral("series");
    ext = extension && plainExtension(*extension) ? *extension : QStringLiteral("mp4");
  }
  const QString& user = encodedSegment(username, 0);
  const QString& pass = encodedSegment(password, 1);
  QString url;
  url.reserve(server.size() + folder.size() + user.size() + pass.size() + id.size() + ext.size() + 5);
  url.append(server).append(u'/').append(folder).append(u'/').append(user).append(u'/').append(pass).append(u'/');
  url.append(id).append(u'.').append(ext);
  return url;
}

bool XtreamItemRules::looksLikeChannel(const OJson& object) {
  if (!object.is_object()) return false;
  bool name = false;
  bool idOrStream = false;
  bool streamKey = false;
  for (const auto& [key, value] : object.items()) {
    if (keyHas(key, "name")) name = true;
    if (keyHas(key, "id") || keyHas(key, "stream")) idOrStream = true;
    if (key == "stream_id" || key == "stream_url" || key == "url" || key == "direct_source") streamKey = true;
  }
  return name && (idOrStream || streamKey);
}

std::vector<OJson> XtreamItemRules::extractChannelsFrom(OJson&& value) {
  std::vector<OJson> out;
  extractInto(std::move(value), out, 0);
  return out;
}

}  // namespace ombrix
