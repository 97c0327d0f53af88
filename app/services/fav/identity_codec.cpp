/*
 * Packs a title's identity into a short text token, carries it in the fragment of a logo URL, and
 * gets both back out. encode writes the fields that pass their checks as JSON and then as Base64;
 * decode reverses this and repeats the checks, so a bad field is dropped while good ones stay.
 * attach and split handle the URL around the token, and attach runs decode and encode when the
 * token must shrink. fromEpisodeName stands apart and works on plain names.
 */
#include "services/fav/identity_codec.h"

#include <QRegularExpression>
#include <QVector>

#include "platform/digest.h"
#include "platform/json.h"

namespace ombrix {

using platform::OJson;

namespace {

// Line breaks are dropped, not turned into blanks, so "a\nb" becomes "ab". Tab passes here because
// isBlank claims it first in cleanText. The joiners U+200C and U+200D are kept, which joined emoji
// and some scripts need.
bool droppedCodePoint(char32_t cp) {
  if (cp < 0x20) return cp != 0x09;
  if (cp >= 0x7F && cp <= 0x9F) return true;
  if (cp == 0x200B || cp == 0x200E || cp == 0x200F) return true;
  if (cp >= 0x202A && cp <= 0x202E) return true;
  if (cp >= 0x2066 && cp <= 0x2069) return true;
  if (cp == 0xFEFF || cp == 0xFFFD) return true;
  return cp >= 0xD800 && cp <= 0xDFFF;  // only lone surrogates get here
}

bool isBlank(char32_t cp) { return cp == 0x20 || cp == 0xA0 || cp == 0x09; }

// "\S+:\S+@\S+" anywhere, checked token by token so it stays linear: a colon after the
// first character and an "@" at least two after the colon and before the last character.
bool looksLikeCredentials(const QString& s) {
  const qsizetype n = s.size();
  qsizetype i = 0;
  while (i < n) {
    while (i < n && s.at(i).isSpace()) ++i;
    const qsizetype start = i;
    while (i < n && !s.at(i).isSpace()) ++i;
    qsizetype colon = -1;
    for (qsizetype j = start + 1; j < i; ++j) {
      if (s.at(j) == u':') {
        colon = j;
        break;
      }
    }
    if (colon < 0) continue;
    // In "bob:pw@host" the colon is at 3 and the token ends at 11, so 9 down to 5 is searched and
    // the "@" at 6 is found.
    for (qsizetype j = i - 2; j >= colon + 2; --j)
      if (s.at(j) == u'@') return true;
  }
  return false;
}

bool isIdChar(QChar c, bool colonOk) {
  const char16_t u = c.unicode();
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '.' ||
         u == '-' || (colonOk && u == ':');
}

bool isTokenChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
}

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// ECMAScript \s.
bool isEsSpace(QChar c) { return c.isSpace() || c.unicode() == 0xFEFF; }
bool isLineTerminator(QChar c) {
  const char16_t u = c.unicode();
  return u == '\n' || u == '\r' || u == 0x2028 || u == 0x2029;
}
bool isDash(QChar c) { return c == u'-' || c == u'\u2013' || c == u'\u2014'; }

// Length of the ASCII digit run at i.
qsizetype digitRun(const QString& s, qsizetype i) {
  qsizetype k = i;
  while (k < s.size() && isAsciiDigit(s.at(k))) ++k;
  return k - i;
}

std::optional<qint64> codecJsonInteger(const OJson& v) {
  // nlohmann's is_number_integer is also true for unsigned values, so this test must come first: a
  // value above the qint64 maximum would otherwise turn negative. A number written as 2000.0 is a
  // float and gives none.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
    return static_cast<qint64>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<int> intIn(const OJson& v, qint64 lo, qint64 hi) {
  const auto n = codecJsonInteger(v);
  if (!n || *n < lo || *n > hi) return std::nullopt;
  return static_cast<int>(*n);
}

std::optional<int> inRange(const std::optional<int>& v, int lo, int hi) {
  return v && *v >= lo && *v <= hi ? v : std::nullopt;
}

// split steps over this marker with a literal 4, and attach counts 6 for it plus "1=", so its
// length cannot change alone.
const QString& markerHash() {
  static const QString s = QStringLiteral("#tvr");
  return s;
}

QString carrier(const QString& base, const QString& token) { return base + markerHash() + QStringLiteral("1=") + token; }

}  // namespace

std::optional<QString> IdentityCodec::cleanText(const std::optional<QString>& value, int max) {
  if (!value || value->isEmpty() || value->size() > identity_codec::kMaxCleanInput || max <= 0) return std::nullopt;
  const QString& in = *value;
  QString out;
  out.reserve(in.size());
  // A blank is only remembered here and written when a kept character follows. Blanks at the ends
  // therefore vanish, and a dropped character inside a blank run does not split it into two
  // spaces.
  bool pendingBlank = false;
  int codePoints = 0;
  for (qsizetype i = 0; i < in.size(); ++i) {
    const QChar c = in.at(i);
    char32_t cp = c.unicode();
    bool pair = false;
    if (c.isHighSurrogate() && i + 1 < in.size() && in.at(i + 1).isLowSurrogate()) {
      cp = QChar::surrogateToUcs4(c, in.at(i + 1));
      pair = true;
    }
    if (isBlank(cp)) {
      if (!out.isEmpty()) pendingBlank = true;
    } else if (!droppedCodePoint(cp)) {
      if (pendingBlank) {
        out.append(u' ');
        ++codePoints;
        pendingBlank = false;
      }
      out.append(c);
      if (pair) out.append(in.at(i + 1));
      ++codePoints;
    }
    if (pair) ++i;
  }
  if (out.isEmpty()) return std::nullopt;
  // Cuts by code points, stepping two units over a surrogate pair so that no half is left. The cut
  // can end on a space, as with "ab cd" and max 3, which the trim below removes.
  if (codePoints > max) {
    qsizetype units = 0;
    for (int kept = 0; kept < max; ++kept) units += out.at(units).isHighSurrogate() && units + 1 < out.size() ? 2 : 1;
    out.truncate(units);
  }
  out = out.trimmed();
  if (out.isEmpty()) return std::nullopt;
  // Tested on the finished text, so a "://" that only forms once a character between its parts is
  // dropped still counts, and one beyond the cut does not.
  if (out.contains(QStringLiteral("://")) || looksLikeCredentials(out)) return std::nullopt;
  return out;
}

bool IdentityCodec::isId(const QString& text) {
  if (text.isEmpty() || text.size() > 40) return false;
  for (QChar c : text)
    if (!isIdChar(c, true)) return false;
  return true;
}

bool IdentityCodec::isTvg(const std::optional<QString>& text) {
  if (!text || text->isEmpty() || text->size() > 60) return false;
  for (QChar c : *text)
    if (!isIdChar(c, false)) return false;
  return true;
}

bool IdentityCodec::isToken(const std::optional<QString>& text) {
  if (!text) return false;
  const qsizetype n = text->size();
  // Unpadded Base64 leaves 0, 2 or 3 characters after the last full group of four, never 1,
  // because 6 bits cannot hold a byte.
  if (n < 6 || n > identity_codec::kMaxTokenChars || n % 4 == 1) return false;
  for (QChar c : *text)
    if (!isTokenChar(c)) return false;
  return true;
}

std::optional<QString> IdentityCodec::encode(const TitleIdentity& id, int maxToken) {
  if (id.isEmpty()) return std::nullopt;
  const int limit = std::min(maxToken, identity_codec::kMaxTokenChars);
  // Each level gives up more text: 0 keeps c and sn at up to 80 code points, 1 cuts both to 32, 2
  // drops c, and 3 drops sn too. Ids and numbers stay at every level, so even the last one may not
  // fit.
  for (int level = 0; level <= 3; ++level) {
    OJson obj = OJson::object();
    if (level <= 1) {
      if (const auto c = cleanText(id.c, level == 0 ? 80 : 32)) obj["c"] = c->toStdString();
    }
    if (const auto y = inRange(id.y, 1900, 2100)) obj["y"] = *y;
    if (id.i && isId(*id.i)) obj["i"] = id.i->toStdString();
    if (isTvg(id.g)) obj["g"] = id.g->toStdString();
    if (const auto t = inRange(id.t, 1, 999'999'999)) obj["t"] = *t;
    if (level <= 2) {
      if (const auto sn = cleanText(id.sn, level == 0 ? 80 : 32)) obj["sn"] = sn->toStdString();
    }
    if (id.si && isId(*id.si)) obj["si"] = id.si->toStdString();
    if (const auto s = inRange(id.s, 0, 9999)) obj["s"] = *s;
    if (const auto e = inRange(id.e, 0, 9999)) obj["e"] = *e;
    if (obj.empty()) return std::nullopt;

    const std::string json = platform::dumpJson(obj);
    // 240 bytes of JSON become exactly 320 Base64 characters, so this limit and kMaxTokenChars
    // have to change together.
    if (json.size() > static_cast<size_t>(identity_codec::kMaxJsonBytes)) continue;
    const QByteArray b64 = platform::base64UrlEncode(QByteArray::fromStdString(json), false);
    if (b64.size() <= limit) return QString::fromLatin1(b64);
  }
  return std::nullopt;
}

std::optional<TitleIdentity> IdentityCodec::decode(const std::optional<QString>& token) {
  if (!isToken(token)) return std::nullopt;
  QByteArray text = token->toLatin1();
  while (text.size() % 4 != 0) text.append('=');
  bool ok = false;
  const QByteArray bytes = platform::base64UrlDecode(text, &ok);
  if (!ok || bytes.isEmpty() || bytes.size() > identity_codec::kMaxJsonBytes) return std::nullopt;
  // nlohmann's lexer rejects malformed UTF-8, so this is strict; it would skip a leading
  // byte-order mark, which is not JSON white space.
  if (bytes.startsWith("\xEF\xBB\xBF")) return std::nullopt;
  const std::optional<OJson> parsed = platform::parseJson(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const OJson& doc = *parsed;

  // An absent, wrongly typed or unfit field becomes none without failing the rest, and unknown
  // keys are ignored.
  const auto text80 = [&doc](const char* key) -> std::optional<QString> {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return cleanText(QString::fromStdString(it->get<std::string>()), 80);
  };
  const auto number = [&doc](const char* key, qint64 lo, qint64 hi) -> std::optional<int> {
    const auto it = doc.find(key);
    return it == doc.end() ? std::nullopt : intIn(*it, lo, hi);
  };
  const auto idText = [&doc](const char* key, bool tvg) -> std::optional<QString> {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    const QString v = QString::fromStdString(it->get<std::string>());
    return (tvg ? isTvg(v) : isId(v)) ? std::optional<QString>(v) : std::nullopt;
  };

  TitleIdentity id;
  id.c = text80("c");
  id.y = number("y", 1900, 2100);
  id.i = idText("i", false);
  id.g = idText("g", true);
  id.t = number("t", 1, 999'999'999);
  id.sn = text80("sn");
  id.si = idText("si", false);
  id.s = number("s", 0, 9999);
  id.e = number("e", 0, 9999);
  if (id.isEmpty()) return std::nullopt;
  return id;
}

QString IdentityCodec::sentinelUrl() {
  return QStringLiteral("https://") + QString::fromLatin1(identity_codec::kSentinelHost) + u'/';
}

std::optional<QString> IdentityCodec::attach(const std::optional<QString>& logoUrl,
                                             const std::optional<QString>& token, int maxLength) {
  std::optional<QString> base;
  if (logoUrl) {
    const qsizetype hash = logoUrl->indexOf(u'#');
    const QString b = hash >= 0 ? logoUrl->left(hash) : *logoUrl;
    if (!b.isEmpty()) base = b;
  }
  // logoUrl is returned as it came, its own fragment included; the same holds for the failures
  // below.
  if (!isToken(token)) return logoUrl;
  const QString carrierBase = base ? *base : sentinelUrl();
  const QString full = carrier(carrierBase, *token);
  if (full.size() <= maxLength) return full;
  // 6 is the length of "#tvr1=". With maxLength 200 and a base of 150 the budget is 44, which
  // becomes the limit for encode. It is smaller than the old token here, so the cast to int cannot
  // overflow.
  const qsizetype budget = maxLength - carrierBase.size() - 6;
  if (budget < 6) return logoUrl;
  const auto id = decode(token);
  if (!id) return logoUrl;
  const auto smaller = encode(*id, static_cast<int>(budget));
  if (!smaller) return logoUrl;
  return carrier(carrierBase, *smaller);
}

std::pair<std::optional<QString>, std::optional<QString>> IdentityCodec::split(const std::optional<QString>& url) {
  if (!url) return {std::nullopt, std::nullopt};
  const QString text = url->trimmed();
  if (text.isEmpty()) return {std::nullopt, std::nullopt};
  if (text.size() > identity_codec::kMaxSplitInput) return {text, std::nullopt};

  // The last marker counts, so the same text earlier in the URL stays part of the base. The "#"
  // may also be percent-encoded; whichever form lies further right wins.
  const qsizetype hashAt = text.lastIndexOf(markerHash());
  const qsizetype pctAt = text.lastIndexOf(QStringLiteral("%23tvr"));
  qsizetype marker = -1;
  qsizetype tailStart = -1;
  if (hashAt >= 0 && hashAt >= pctAt) {
    marker = hashAt;
    tailStart = hashAt + 4;
  } else if (pctAt >= 0) {
    marker = pctAt;
    tailStart = pctAt + 6;
  }

  // Tail "^(\d{1,2})=([A-Za-z0-9_-]*)$".
  int version = -1;
  QString token;
  if (marker >= 0) {
    const qsizetype digits = digitRun(text, tailStart);
    const qsizetype eq = tailStart + digits;
    if (digits >= 1 && digits <= 2 && eq < text.size() && text.at(eq) == u'=') {
      bool allToken = true;
      for (qsizetype k = eq + 1; k < text.size() && allToken; ++k) allToken = isTokenChar(text.at(k));
      if (allToken) {
        version = text.mid(tailStart, digits).toInt();
        token = text.mid(eq + 1);
      }
    }
  }
  if (version < 0) {
    // A sentinel whose tail is damaged still stands for "no logo", so it is not handed out as one.
    if (isSentinel(text)) return {std::nullopt, std::nullopt};
    return {text, std::nullopt};
  }

  std::optional<QString> base = text.left(marker);
  if (base->isEmpty() || isSentinel(base)) base.reset();
  std::optional<QString> tok;
  // The fragment is cut off for other versions and for bad tokens too: "#tvr7=abc" loses its tail
  // but gives no token.
  if (version == 1 && isToken(token)) tok = token;
  // Behind a base that is not http or https the token is ignored, though the marker is still cut
  // from the base.
  if (base) {
    const QString lower = base->toLower();
    if (!lower.startsWith(QStringLiteral("http://")) && !lower.startsWith(QStringLiteral("https://"))) tok.reset();
  }
  return {base, tok};
}

bool IdentityCodec::isSentinel(const std::optional<QString>& url) {
  // After the host there must be the end or a delimiter, so a longer host name that begins the
  // same does not match.
  static const QRegularExpression re(
      QStringLiteral("^https?://") + QRegularExpression::escape(QString::fromLatin1(identity_codec::kSentinelHost)) +
          QStringLiteral("(?:[:/?#%].*)?\\z"),  // \z: "$" would also accept a final newline
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  return url && re.match(*url).hasMatch();
}

// Hand-written forms of "^(.+?) S(\d{1,4}) E(\d{1,4})(?!\d)" and
// "^(.+?)\s+[-–—]\s+S(\d{1,4})E(\d{1,4})(?!\d)": one pass each, so a long name of blanks
// cannot make them backtrack.
std::optional<EpisodeRef> IdentityCodec::fromEpisodeName(const QString& name) {
  const qsizetype n = name.size();
  const auto at = [&name, n](qsizetype i) { return i < n ? name.at(i) : QChar(); };
  const auto runOk = [&name](qsizetype i) {
    const qsizetype r = digitRun(name, i);
    // A run of five or more digits is refused whole, not shortened to four. toInt below therefore
    // stays within 0 to 9999, the range encode accepts for s and e.
    return r >= 1 && r <= 4 ? r : 0;
  };

  qsizetype groupEnd = -1;
  qsizetype seasonAt = -1, seasonLen = 0, episodeAt = -1, episodeLen = 0;

  // Spaced form.
  for (qsizetype i = 1; i < n && !isLineTerminator(name.at(i - 1)); ++i) {
    // "Dark S01 E02" matches at i = 4, with the season at 6 and the episode at 10. The first match
    // wins, which gives the shortest series name.
    if (name.at(i) != u' ' || at(i + 1) != u'S') continue;
    const qsizetype sl = runOk(i + 2);
    if (!sl) continue;
    const qsizetype k = i + 2 + sl;
    if (at(k) != u' ' || at(k + 1) != u'E') continue;
    const qsizetype el = runOk(k + 2);
    if (!el) continue;
    groupEnd = i;
    seasonAt = i + 2, seasonLen = sl, episodeAt = k + 2, episodeLen = el;
    break;
  }

  // Dashed form.
  if (groupEnd < 0) {
    // wsEnd[i] is the first index from i on that is not white space, filled from the right so that
    // a blank run is skipped in one step. In "Dark - S01E02", i = 4 leads to the dash at 5 and
    // then to the "S" at 7.
    QVector<qsizetype> wsEnd(n + 1);
    wsEnd[n] = n;
    for (qsizetype i = n - 1; i >= 0; --i) wsEnd[i] = isEsSpace(name.at(i)) ? wsEnd[i + 1] : i;
    for (qsizetype i = 1; i < n && !isLineTerminator(name.at(i - 1)); ++i) {
      if (!isEsSpace(name.at(i))) continue;
      const qsizetype j = wsEnd[i];
      if (!isDash(at(j)) || j + 1 >= n || !isEsSpace(name.at(j + 1))) continue;
      const qsizetype s = wsEnd[j + 1];
      if (at(s) != u'S') continue;
      const qsizetype sl = runOk(s + 1);
      if (!sl || at(s + 1 + sl) != u'E') continue;
      const qsizetype el = runOk(s + 2 + sl);
      if (!el) continue;
      groupEnd = i;
      seasonAt = s + 1, seasonLen = sl, episodeAt = s + 2 + sl, episodeLen = el;
      break;
    }
  }
  if (groupEnd < 0) return std::nullopt;

  qsizetype end = groupEnd;
  // "Dark - S01 E02" matches the spaced form with "Dark -" in front, so separators left at the end
  // are stripped here.
  while (end > 0) {
    const QChar c = name.at(end - 1);
    if (isEsSpace(c) || isDash(c) || c == u'\u00B7' || c == u':' || c == u'|') --end;
    else break;
  }
  const QString series = name.left(end).trimmed();
  if (series.isEmpty()) return std::nullopt;
  return EpisodeRef{series, name.mid(seasonAt, seasonLen).toInt(), name.mid(episodeAt, episodeLen).toInt()};
}

}  // namespace ombrix
