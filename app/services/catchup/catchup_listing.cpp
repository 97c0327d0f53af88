/*
 * Turns a panel's JSON listing into sorted, de-duplicated programmes and reads the panel's clock
 * from an account reply. decodeAndParseListings checks the body and passes the JSON to
 * parseListings, which first scans the titles and descriptions to judge how each field is encoded,
 * then builds entries, and finally sorts, de-duplicates and trims them. Bad input raises no error
 * of its own: an entry without usable times is skipped, and an unusable optional field is left
 * empty. The compiled patterns, one set per thread, are the only state that outlives a call.
 */
#include "services/catchup/catchup_listing.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTime>

#include <algorithm>
#include <cmath>

#include "services/catchup/panel_zone.h"

namespace ombrix {

using platform::OJson;

const char* catchupErrorKindName(CatchupErrorKind kind) {
  switch (kind) {
    case CatchupErrorKind::network: return "network";
    case CatchupErrorKind::timeout: return "timeout";
    case CatchupErrorKind::auth: return "auth";
    case CatchupErrorKind::server: return "server";
    case CatchupErrorKind::badBody: return "badBody";
  }
  return "network";
}

CatchupException::CatchupException(CatchupErrorKind kind)
    : std::runtime_error(std::string("CatchupException(") + catchupErrorKindName(kind) + ")"), _kind(kind) {}

namespace {

// Per thread: listings are decoded on the UI loop and in workers at once.
struct ListingPatterns {
  QRegularExpression clock{QStringLiteral(R"(^([0-9]{4})-([0-9]{2})-([0-9]{2})[ T]([0-9]{2}):([0-9]{2})(?::([0-9]{2}))?$)")};
  QRegularExpression base64{QStringLiteral(R"(^[A-Za-z0-9+/]+={0,2}$)")};
  QRegularExpression zone{QStringLiteral(R"(^[A-Za-z][A-Za-z0-9_+\-]*(?:/[A-Za-z0-9_+\-]+){0,3}$)")};
};
const ListingPatterns& listingPatterns() {
  thread_local const ListingPatterns p;
  return p;
}

// Drops the fraction before testing the sign, so 1.9 gives 1 while 0.9 becomes 0 and gives none.
// The upper bound sits just below 2^63, because converting a larger double to qint64 is undefined.
std::optional<qint64> positiveTruncated(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  const double t = std::trunc(d);
  if (t <= 0 || t >= 9.2e18) return std::nullopt;
  return qint64(t);
}

// Looks for a digit, '+', '/' or '='. A plain word such as "News" also fits the Base64 length and
// alphabet, so those two tests alone cannot tell the two apart.
bool hasBase64Mark(const QString& value) {
  for (QChar c : value) {
    const char16_t u = c.unicode();
    if ((u >= u'0' && u <= u'9') || u == u'+' || u == u'/' || u == u'=') return true;
  }
  return false;
}

// The Base64 text of value decoded to trimmed, non-empty UTF-8 text; none when any step fails.
std::optional<QString> decodeBase64Text(const QString& value) {
  // Padded Base64 comes in groups of four characters, so other lengths are refused before the
  // pattern runs. The pattern admits ASCII only, which keeps toLatin1 below lossless.
  if (value.size() < 4 || value.size() % 4 != 0) return std::nullopt;
  if (!listingPatterns().base64.match(value).hasMatch()) return std::nullopt;
  const auto decoded = QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = QString(utf8.decode(*decoded)).trimmed();
  // Must follow the conversion to QString above: decode returns a lazy object, and errors are
  // known only once the bytes have been converted.
  if (utf8.hasError()) return std::nullopt;
  if (text.isEmpty()) return std::nullopt;
  return text;
}

template <class Accept>
bool allCodePoints(const QString& text, Accept accept) {
  for (char32_t cp : text.toUcs4()) {
    if (!accept(cp)) return false;
  }
  return true;
}

// Refuses control characters and U+FFFD to U+FFFF but accepts every script. It feeds the vote over
// a whole listing, where agreement between many values makes up for the loose test.
std::optional<QString> lenientDecode(const QString& value) {
  auto text = decodeBase64Text(value);
  if (!text) return std::nullopt;
  const bool ok = allCodePoints(*text, [](char32_t cp) {
    return !(cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0xFFFD && cp <= 0xFFFF));
  });
  return ok ? text : std::nullopt;
}

// Accepts the decoded text only if each code point lies in a listed range, among them Latin,
// Cyrillic, Arabic and Thai. It judges single values without a vote behind them, so one character
// outside, such as an emoji, rejects the whole value.
std::optional<QString> strictDecode(const QString& value) {
  auto text = decodeBase64Text(value);
  if (!text) return std::nullopt;
  const bool ok = allCodePoints(*text, [](char32_t cp) {
    return (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0x17F) || (cp >= 0x400 && cp <= 0x4FF) ||
           (cp >= 0x590 && cp <= 0x5FF) || (cp >= 0x600 && cp <= 0x6FF) || (cp >= 0x750 && cp <= 0x77F) ||
           (cp >= 0xE00 && cp <= 0xE7F) || (cp >= 0x2000 && cp <= 0x206F) || (cp >= 0x3040 && cp <= 0x9FFF);
  });
  return ok ? text : std::nullopt;
}

// Decides once per field and listing whether the provider Base64-encoded it.
class ListingTextDecoder {
public:
  explicit ListingTextDecoder(const QStringList& values) {
    QStringList distinct;
    QSet<QString> seen;
    for (const QString& raw : values) {
      const QString v = raw.trimmed();
      // Counts each distinct text once, so a title repeated all day does not outweigh the others.
      if (v.isEmpty() || seen.contains(v)) continue;
      seen.insert(v);
      distinct << v;
    }
    qsizetype decodes = 0;
    bool marked = false;
    for (const QString& v : distinct) {
      auto d = lenientDecode(v);
      if (d) {
        ++decodes;
        if (hasBase64Mark(v)) marked = true;
      }
      // Failures are stored as well, so apply can tell them from successes without decoding again.
      _lenient.insert(v, std::move(d));
    }
    const qsizetype n = distinct.size();
    // The fewer the values, the stronger the proof required. One or two must all decode and at
    // least one must carry a mark; three to five must all decode; from six on, two thirds suffice.
    // With 6 values, 4 decodes pass (12 >= 12) and 3 do not (9 < 12).
    if (n == 0 || decodes == 0) {
      _base64 = false;
    } else if (n <= 2) {
      _base64 = decodes == n && marked;
    } else if (n <= 5) {
      _base64 = decodes == n;
    } else {
      _base64 = 3 * decodes >= 2 * n;
    }
  }

  QString apply(const QString& raw) {
    const QString v = raw.trimmed();
    if (_base64) {
      const auto it = _lenient.constFind(v);
      // A value that did not decode falls through to its trimmed text, so stray plain titles
      // survive in an encoded listing.
      if (it != _lenient.constEnd() && it->has_value()) return **it;
      return v;
    }
    // Even in a listing judged plain, one value may be encoded. Only marked values of 8 or more
    // characters are tried, and the result is cached, failures included.
    if (v.size() < 8 || !hasBase64Mark(v)) return v;
    auto it = _strict.find(v);
    if (it == _strict.end()) it = _strict.insert(v, strictDecode(v));
    return it->has_value() ? **it : v;
  }

private:
  bool _base64 = false;
  QHash<QString, std::optional<QString>> _lenient;
  QHash<QString, std::optional<QString>> _strict;
};

QStringList textMembers(const OJson& list, const char* key) {
  QStringList out;
  for (const OJson& entry : list) {
    if (!entry.is_object()) continue;
    const auto it = entry.find(key);
    if (it != entry.end() && it->is_string()) out << QString::fromStdString(it->get<std::string>());
  }
  return out;
}

// The first n code points of text.
QString firstCodePoints(const QString& text, int n) {
  qsizetype i = 0;
  int count = 0;
  while (i < text.size() && count < n) {
    // Counts a surrogate pair as one code point, so the cut never splits it. A lone surrogate also
    // counts as one.
    i += (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
    ++count;
  }
  return text.left(i);
}

}  // namespace

namespace catchup_listing {

std::optional<qint64> asSec(const OJson& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      const auto u = value.get<quint64>();
      // The bound is checked while the value is still unsigned; narrowing first could turn a huge
      // number negative.
      return u > 0 && u < quint64(9.2e18) ? std::optional<qint64>(qint64(u)) : std::nullopt;
    }
    const auto i = value.get<qint64>();
    return i > 0 ? std::optional<qint64>(i) : std::nullopt;
  }
  if (value.is_number_float()) return positiveTruncated(value.get<double>());
  if (value.is_string()) {
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    if (text.isEmpty()) return std::nullopt;
    bool ok = false;
    const qint64 i = text.toLongLong(&ok);
    if (ok) return i > 0 ? std::optional<qint64>(i) : std::nullopt;
    const double d = text.toDouble(&ok);
    if (ok) return positiveTruncated(d);
  }
  return std::nullopt;
}

std::optional<qint64> clockStringAsUtcSec(const OJson& value) {
  if (!value.is_string()) return std::nullopt;
  const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
  const auto m = listingPatterns().clock.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const int year = m.captured(1).toInt(), month = m.captured(2).toInt(), day = m.captured(3).toInt();
  const int hour = m.captured(4).toInt(), minute = m.captured(5).toInt();
  const int second = m.capturedLength(6) > 0 ? m.captured(6).toInt() : 0;
  // The pattern fixes only the number of digits, so the ranges are checked here. A leap second
  // written as 60 is refused.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second >= 60) return std::nullopt;
  const QDate date(year, month, day);
  if (!date.isValid()) return std::nullopt;  // the 31st of April and the like
  // Reading local text as UTC shifts it by the panel's offset: if the panel shows 15:00 at 13:00
  // UTC, the result is 7200 seconds ahead of the true time.
  return QDateTime(date, QTime(hour, minute, second), Qt::UTC).toSecsSinceEpoch();
}

QList<CatchupProgramme> parseListings(const OJson& json, int archiveDays, qint64 nowSec) {
  const OJson* list = &json;
  if (json.is_object()) {
    const auto it = json.find("epg_listings");
    if (it == json.end()) return {};
    list = &*it;
  }
  if (!list->is_array() || list->empty()) return {};

  ListingTextDecoder titles(textMembers(*list, "title"));
  ListingTextDecoder descriptions(textMembers(*list, "description"));
  // Leaves one day of slack beyond the archive: with archiveDays 7, a programme must have stopped
  // less than 8 days ago.
  const qint64 oldestStop = nowSec - qint64(archiveDays + 1) * 86400;
  const qint64 latestStart = nowSec + 86400;

  QList<CatchupProgramme> out;
  for (const OJson& entry : *list) {
    if (!entry.is_object()) continue;
    auto member = [&entry](const char* key) -> const OJson* {
      const auto it = entry.find(key);
      return it == entry.end() ? nullptr : &*it;
    };
    std::optional<qint64> start;
    if (const OJson* v = member("start_timestamp")) start = asSec(*v);
    std::optional<qint64> stop;
    if (const OJson* v = member("stop_timestamp")) stop = asSec(*v);
    // "end_timestamp" is consulted when "stop_timestamp" is absent and also when it is present but
    // unusable.
    if (!stop) {
      if (const OJson* v = member("end_timestamp")) stop = asSec(*v);
    }
    if (!start || !stop) continue;
    // Cannot overflow, since asSec returns only positive values.
    const qint64 length = *stop - *start;
    if (length <= 0 || length > 86400 || *stop <= oldestStop || *start >= latestStart) continue;

    CatchupProgramme p;
    p.startSec = *start;
    p.stopSec = *stop;
    if (const OJson* t = member("title"); t && t->is_string()) p.title = titles.apply(QString::fromStdString(t->get<std::string>()));
    if (const OJson* d = member("description"); d && d->is_string()) {
      QString text = descriptions.apply(QString::fromStdString(d->get<std::string>()));
      // The test counts UTF-16 units but the cut counts code points. A text of 300 emoji has 600
      // units, enters the cut and comes back whole.
      if (text.size() > kMaxDescriptionUnits) text = firstCodePoints(text, kMaxDescriptionUnits);
      if (!text.isEmpty()) p.description = text;
    }
    if (const OJson* s = member("start")) p.clockStartSec = clockStringAsUtcSec(*s);
    out.append(std::move(p));
  }
  if (out.isEmpty()) return out;

  // The stop time breaks ties, and the stable sort keeps the reply's order for equal times, so the
  // first of several duplicates is the one kept below.
  std::stable_sort(out.begin(), out.end(), [](const CatchupProgramme& a, const CatchupProgramme& b) {
    return a.startSec != b.startSec ? a.startSec < b.startSec : a.stopSec < b.stopSec;
  });
  QSet<QString> keys;
  QList<CatchupProgramme> unique;
  unique.reserve(out.size());
  for (CatchupProgramme& p : out) {
    // The description is not part of the key, so entries that differ only there count as
    // duplicates. The title stands last, so a '|' inside it cannot blur the two numbers.
    const QString key = QString::number(p.startSec) + QLatin1Char('|') + QString::number(p.stopSec) +
                        QLatin1Char('|') + p.title;
    if (keys.contains(key)) continue;
    keys.insert(key);
    unique.append(std::move(p));
  }
  // The list is in start order, so keeping the tail drops the oldest: of 3200 programmes, the
  // first 200 go.
  if (unique.size() > kMaxProgrammes) unique = unique.mid(unique.size() - kMaxProgrammes);
  return unique;
}

std::optional<QList<CatchupProgramme>> decodeAndParseListings(const CatchupParseRequest& request) {
  if (request.body.trimmed().isEmpty()) return std::nullopt;
  const auto json = platform::parseJson(request.body.toUtf8());
  if (!json) return std::nullopt;
  if (!json->is_object() && !json->is_array()) return std::nullopt;
  // An object without "epg_listings" gives an empty list here, not none, so a caller can tell an
  // empty archive from an unreadable body.
  return parseListings(*json, request.archiveDays, request.nowSec);
}

std::optional<ServerClock> parseServerClock(const OJson& json) {
  if (!json.is_object()) return std::nullopt;
  const auto info = json.find("server_info");
  if (info == json.end() || !info->is_object()) return std::nullopt;
  const auto ts = info->find("timestamp_now");
  const auto tn = info->find("time_now");
  const std::optional<qint64> timestampNow = ts != info->end() ? asSec(*ts) : std::nullopt;
  const std::optional<qint64> timeNow = tn != info->end() ? clockStringAsUtcSec(*tn) : std::nullopt;
  if (!timestampNow || !timeNow) return std::nullopt;
  ServerClock clock;
  clock.timestampNow = *timestampNow;
  clock.timeNowAsUtc = *timeNow;
  const auto tz = info->find("timezone");
  // A rejected zone name leaves the field empty but does not discard the two times.
  if (tz != info->end()) clock.timezone = PanelZone::cleanName(*tz);
  return clock;
}

}  // namespace catchup_listing

// Checks only the form of the name: up to four parts divided by '/', as in "Europe/Paris", and 64
// characters at most. Whether such a zone exists is not tested here.
std::optional<QString> PanelZone::cleanName(const OJson& value) {
  if (!value.is_string()) return std::nullopt;
  const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
  if (text.isEmpty() || text.size() > 64) return std::nullopt;
  if (!listingPatterns().zone.match(text).hasMatch()) return std::nullopt;
  return text;
}

}  // namespace ombrix
