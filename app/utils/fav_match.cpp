/*
 * Reduces provider names, categories, stream URLs, logo URLs and host names to short keys that can
 * be compared. The central step folds a raw name, strips its marks, reads region tag, quality and
 * year in a fixed order, and builds the key from the words left over. Category language reuses
 * that step, and the effective language of an item combines its tag, its category and its script.
 * Word tables and compiled patterns are built on first use and then only read, so all functions
 * share them.
 */
#include "utils/fav_match.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <algorithm>

#include "utils/search_keys.h"

namespace ombrix {

namespace {

QSet<QString> wordSet(std::initializer_list<const char*> words) {
  QSet<QString> s;
  for (const char* w : words) s.insert(QString::fromUtf8(w));
  return s;
}

// Apart from the host suffixes and labels, these words are looked up after normalizeSearchKey, so
// an entry must be spelled the way that function writes it or it will not match.
struct Tables {
  // The words reported as quality. Each is also in techTags, and has to be: the word loops in info
  // test techTags first and look here only inside that branch. A tech word missing here, such as
  // "hevc", is dropped without being reported.
  QSet<QString> qualityWords =
      wordSet({"hd", "fhd", "uhd", "sd", "4k", "8k", "1080p", "720p", "2160p", "480p"});
  QSet<QString> techTags = wordSet({"hd",    "fhd",   "uhd",   "sd",    "4k",    "8k",   "hevc",   "h264",
                                    "h265",  "x264",  "x265",  "1080p", "1080i", "720p", "2160p",  "480p",
                                    "60fps", "50fps", "25fps", "hdr",   "fullhd", "ultrahd"});
  // These only stop a prefix from becoming a tag: "[VIP] Film" loses the prefix and gets no tag,
  // while "VIP Film" keeps "vip" in its key. The two-word entry can match because a prefix is
  // looked up as a whole text.
  QSet<QString> promoWords = wordSet({"new", "vip", "multi", "premium", "top", "hot", "live", "sub", "dub",
                                      "dubbed", "subbed", "full", "extra", "247", "24 7", "plus", "pro", "max"});
  // Dropped from the suffix of a region code, so "UK-VIP" gives the tag "uk" and not "uk vip".
  QSet<QString> compoundFillers =
      wordSet({"new", "vip", "top", "hot", "plus", "pro", "max", "multi", "premium", "full", "extra"});
  // "sd" is also a quality word, so the order of tests decides: the bracket and pipe branches of
  // info ask for quality words first.
  QSet<QString> regionCodes = wordSet(
      {"ar", "ara", "arb", "uk", "gb", "us", "usa", "ca", "au", "nz", "ie", "fr", "fra", "de", "ger", "deu",
       "it", "ita", "es", "spa", "pt", "por", "br", "tr", "tur", "nl", "be", "ch", "at", "se", "sv", "dk",
       "da", "no", "nb", "fi", "pl", "ro", "ru", "gr", "bg", "rs", "hr", "ba", "al", "mk", "si", "cz",
       "sk", "hu", "ua", "il", "ir", "fa", "iq", "sa", "ae", "eg", "ma", "dz", "tn", "ly", "lb", "sy",
       "jo", "kw", "qa", "bh", "om", "ye", "sd", "in", "pk", "bd", "lk", "np", "af", "cn", "jp", "kr",
       "th", "vn", "my", "sg", "id", "ph", "mx", "cl", "co", "pe", "ve", "ex", "en", "eng", "kur", "alb",
       "lat", "latino", "afr", "ee", "lv", "lt", "is", "cy", "mt", "lu"});
  QHash<QString, QString> prefixAliases;
  QHash<QString, QString> langClassMap;
  QHash<char32_t, QChar> superFold;
  QSet<QString> categoryFillers = wordSet({"new", "vip", "hd", "fhd", "uhd", "sd", "4k", "8k", "hevc", "h264",
                                           "h265", "1080p", "720p", "2160p"});
  QSet<QString> secondLevelLabels =
      wordSet({"co", "com", "org", "net", "gov", "ac", "edu", "me", "ltd", "plc"});
  // Dynamic-DNS, tunnel and hosting suffixes: every customer is a different provider.
  QSet<QString> dynamicDnsSuffixes = wordSet(
      {"duckdns.org",   "no-ip.org",     "no-ip.com",    "no-ip.biz",     "no-ip.info",   "ddns.net",
       "hopto.org",     "zapto.org",     "sytes.net",    "serveftp.com",  "servehttp.com", "myftp.org",
       "myftp.biz",     "redirectme.net", "servebeer.com", "servegame.com", "serveblog.net", "viewdns.net",
       "dyndns.org",    "dyndns.info",   "dyndns.tv",    "dynu.net",      "dynu.com",     "freeddns.org",
       "mooo.com",      "afraid.org",    "changeip.com", "dnsalias.com",  "dnsalias.net", "homeip.net",
       "gotdns.com",    "is-a-geek.com", "selfip.com",   "webhop.net",    "dns-dns.com",  "ddnsking.com",
       "ddnsfree.com",  "myddns.me",     "3utilities.com", "bounceme.net", "ngrok.io",    "ngrok.app",
       "ngrok-free.app", "trycloudflare.com", "loca.lt",  "serveo.net",    "herokuapp.com", "onrender.com",
       "fly.dev",       "vercel.app",    "netlify.app",  "pages.dev",     "workers.dev",  "glitch.me",
       "repl.co",       "github.io",     "gitlab.io",    "azurewebsites.net", "cloudfront.net"});

  // Fills the three maps, which the member initialisers leave empty.
  Tables() {
    const auto alias = [this](std::initializer_list<const char*> from, const char* to) {
      for (const char* f : from) prefixAliases.insert(QString::fromUtf8(f), QString::fromUtf8(to));
    };
    // canonPrefix looks up once and does not follow chains, so each target must be the final code,
    // and one that regionCodes contains.
    alias({"gb", "united kingdom", "england", "britain"}, "uk");
    alias({"usa", "america"}, "us");
    alias({"fra", "france", "french"}, "fr");
    alias({"ger", "deu", "germany", "german"}, "de");
    alias({"ara", "arb", "arabic"}, "ar");
    alias({"spa", "spain", "spanish"}, "es");
    alias({"ita", "italy", "italian"}, "it");
    alias({"por", "portugal"}, "pt");
    alias({"tur", "turkey", "turkish"}, "tr");
    alias({"eng", "english"}, "en");
    alias({"sv", "sweden"}, "se");
    alias({"da", "denmark"}, "dk");
    alias({"nb", "norway"}, "no");
    alias({"finland"}, "fi");
    alias({"netherlands", "dutch"}, "nl");
    alias({"belgium"}, "be");
    alias({"switzerland"}, "ch");
    alias({"austria"}, "at");
    alias({"poland"}, "pl");
    alias({"romania"}, "ro");
    alias({"russia"}, "ru");
    alias({"greece"}, "gr");
    alias({"albania"}, "al");
    alias({"ireland"}, "ie");
    alias({"canada"}, "ca");
    alias({"australia"}, "au");
    alias({"india"}, "in");
    alias({"pakistan"}, "pk");
    alias({"egypt"}, "eg");
    alias({"morocco"}, "ma");
    alias({"algeria"}, "dz");
    alias({"tunisia"}, "tn");
    alias({"saudi"}, "sa");
    alias({"kurdish"}, "kur");

    const auto cls = [this](std::initializer_list<const char*> from, const char* to) {
      for (const char* f : from) langClassMap.insert(QString::fromUtf8(f), QString::fromUtf8(to));
    };
    // Groups countries under a language. This is coarser than the aliases above: "us" and "uk"
    // stay different tags but share the class "en".
    cls({"us", "uk", "au", "ca", "ie", "nz", "eng"}, "en");
    cls({"fra"}, "fr");
    cls({"ara", "arb", "sa", "ae", "eg", "ma", "dz", "tn", "ly", "lb", "sy", "jo", "kw", "qa", "bh", "om",
         "ye", "sd", "iq"},
        "ar");
    cls({"ger", "deu", "at"}, "de");
    cls({"spa", "mx", "cl", "co", "pe", "ve"}, "es");
    cls({"por", "br"}, "pt");
    cls({"tur"}, "tr");
    cls({"ita"}, "it");

    // Raised capitals fold to lower-case letters. The two arrays are parallel and the loop count
    // is written by hand, so an added character needs a change in all three places.
    const char32_t caps[] = {0x1D2C, 0x1D2E, 0x1D30, 0x1D31, 0x1D33, 0x1D34, 0x1D35, 0x1D36, 0x1D37,
                             0x1D38, 0x1D39, 0x1D3A, 0x1D3C, 0x1D3E, 0x1D3F, 0x1D40, 0x1D41, 0x1D42};
    const char capsTo[] = "abdeghijklmnoprtuw";
    for (int i = 0; i < 18; ++i) superFold.insert(caps[i], QChar(capsTo[i]));
    // The raised small letters, paired in the same way; the target string has no "q", hence 25
    // entries.
    const char32_t smalls[] = {0x1D43, 0x1D47, 0x1D9C, 0x1D48, 0x1D49, 0x1DA0, 0x1D4D, 0x02B0, 0x2071,
                               0x02B2, 0x1D4F, 0x02E1, 0x1D50, 0x207F, 0x1D52, 0x1D56, 0x02B3, 0x02E2,
                               0x1D57, 0x1D58, 0x1D5B, 0x02B7, 0x02E3, 0x02B8, 0x1DBB};
    const char smallsTo[] = "abcdefghijklmnoprstuvwxyz";
    for (int i = 0; i < 25; ++i) superFold.insert(smalls[i], QChar(smallsTo[i]));
    // Listed one by one because the raised 1, 2 and 3 are Latin-1 characters, away from the other
    // digits.
    const char32_t digits[] = {0x2070, 0x00B9, 0x00B2, 0x00B3, 0x2074, 0x2075, 0x2076, 0x2077, 0x2078, 0x2079};
    for (int i = 0; i < 10; ++i) superFold.insert(digits[i], QChar(u'0' + i));
  }
};

// A function-local static is built once, even when several threads arrive together, and the const
// reference keeps callers from changing it.
const Tables& tb() {
  static const Tables t;
  return t;
}

// The poster image service: logoKey reads its URLs and posterImageBase builds them.
constexpr const char* kPosterHost = "image.tmdb.org";

// A pattern with \s and \S standing for the whole white-space set: the engine's own
// classes are ASCII-only, and provider names carry no-break and other Unicode spaces
// ("FR\u00A0-\u00A0Title"). The set is the one the episode scan uses.
QString withUnicodeSpaces(const QString& pattern) {
  // Kept without brackets, so the same text can be put inside an existing class or wrapped in a
  // new one.
  static const QString set = QStringLiteral(
      "\\t-\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}");
  QString out;
  bool inClass = false;
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    const QChar c = pattern.at(i);
    // An escape is consumed together with the character after it, so an escaped bracket does not
    // switch inClass.
    if (c == u'\\' && i + 1 < pattern.size()) {
      const QChar next = pattern.at(++i);
      if (next == u's') {
        out += inClass ? set : u'[' + set + u']';
      } else if (next == u'S' && !inClass) {
        // Only outside a class: a negated set cannot be nested in one, so there "\S" passes
        // through unchanged.
        out += QStringLiteral("[^") + set + u']';
      } else {
        out += c;
        out += next;
      }
      continue;
    }
    if (c == u'[') inClass = true;
    if (c == u']') inClass = false;
    out += c;
  }
  return out;
}

// Patterns that read names go through withUnicodeSpaces wherever they mention white space. Those
// without it either have no white space in them or match URLs.
struct Rx {
  QRegularExpression bracketPrefix{withUnicodeSpaces(QStringLiteral("^\\s*\\[([^\\]]{1,8})\\]\\s*[:|\\-]?\\s*"))};
  // At least one suffix is required: "UK-HD" matches but plain "UK" does not, which leaves single
  // words to canonPrefix.
  QRegularExpression compoundToken{QStringLiteral("^([A-Za-z]{2,6})((?:-[A-Za-z0-9]{2,4}){1,2})$")};
  QRegularExpression parens{QStringLiteral("\\(([^)]*)\\)")};
  QRegularExpression yearIn{withUnicodeSpaces(QStringLiteral("^\\s*((?:19|20)\\d{2})\\s*$"))};
  QRegularExpression bracketYear{withUnicodeSpaces(QStringLiteral("\\[\\s*((?:19|20)\\d{2})\\s*\\]"))};
  QRegularExpression brackets{QStringLiteral("\\[[^\\]]*\\]|\\{[^}]*\\}")};
  // Two forms: "|UK| Film" fills group 1, "UK | Film" or "UK-HD | Film" fills group 2.
  QRegularExpression pipePrefix{withUnicodeSpaces(QStringLiteral(
      "^\\s*(?:\\|([^|]{1,8})\\||([A-Za-z]{2,6}(?:-[A-Za-z0-9]{2,4}){0,2})\\s*\\|)\\s*"))};
  // A colon or bullet may touch the code, but a dash needs white space on both sides, so
  // "Spider-Man" is not split. The lookahead demands some text after the separator.
  QRegularExpression codePrefix{withUnicodeSpaces(QStringLiteral(
      "^\\s*([A-Za-z]{2,6})((?:-[A-Za-z0-9]{2,4}){0,2})(?:\\s*[:\u00BB\u2022\u00B7]\\s*|\\s+[-\u2013\u2014]\\s+)(?=\\S)"))};
  QRegularExpression digitRun{QStringLiteral("^\\d+$")};
  QRegularExpression countInParens{withUnicodeSpaces(QStringLiteral("\\(\\s*\\d+\\s*\\)|\\[\\s*\\d+\\s*\\]"))};
  // Captures host, kind, the segment after the kind, the last segment's name and its extension.
  // The port and the segment before the last are matched but not captured.
  QRegularExpression kinded{QStringLiteral(
                                "^https?://([^/:]+)(?::\\d+)?/(live|movie|series)/([^/]+)/[^/]+/([^/.?#]+)(\\.[A-Za-z0-9]+)?$"),
                            QRegularExpression::CaseInsensitiveOption};
  QRegularExpression bare{QStringLiteral("^https?://([^/:]+)(?::\\d+)?/([^/]+)/[^/]+/(\\d+)(\\.[A-Za-z0-9]+)?$"),
                          QRegularExpression::CaseInsensitiveOption};
  QRegularExpression flagsAndMarks{
      withUnicodeSpaces(QStringLiteral("^[\\s\\x{1F1E6}-\\x{1F1FF}\\x{2605}\\x{2606}\\x{2B50}\\x{25CF}\\x{25AA}\\x{25B6}\\x{2764}\\x{FE0F}]+")),
      QRegularExpression::UseUnicodePropertiesOption};
  QRegularExpression symbols{
      QStringLiteral("[\\x{2190}-\\x{2BFF}\\x{1F000}-\\x{1FAFF}\\x{200D}\\x{FE0E}\\x{FE0F}\\x{20E3}]")};
  QRegularExpression tmdbFile{QStringLiteral("^https?://") + QRegularExpression::escape(QLatin1String(kPosterHost)) +
                              QStringLiteral("(?::\\d{1,5})?/t/p/[^/?#]+/([A-Za-z0-9_\\-]{10,})\\.[A-Za-z0-9]{3,4}(?:[?#].*)?$")};
};

const Rx& rx() {
  static const Rx r;
  return r;
}

QStringList keyWords(const QString& text) { return normalizeSearchKey(text).split(u' ', Qt::SkipEmptyParts); }

// Looks up the whole text, not word by word, so "United Kingdom" becomes "uk". Text without an
// alias comes back in its normalised form.
QString canonPrefix(const QString& text) {
  const QString k = normalizeSearchKey(text);
  return tb().prefixAliases.value(k, k);
}

bool isDigits(const QString& w) {
  if (w.isEmpty()) return false;
  for (QChar c : w)
    if (c < u'0' || c > u'9') return false;
  return true;
}

struct QualityTag {
  QString quality;
  QString tag;
};

// Reads a region code with its suffixes: "UK-FHD" gives tag "uk" and quality "fhd", and "US-NBA"
// gives tag "us nba". An unknown region gives none, and the caller then leaves the prefix alone or
// tries another rule.
std::optional<QualityTag> compoundTag(const QString& code, const QString& suffix) {
  const QString c = canonPrefix(code);
  if (!tb().regionCodes.contains(c)) return std::nullopt;
  if (suffix.isEmpty()) return QualityTag{QString(), c};
  const QString both = code + suffix;
  // With a suffix, mixed case is taken as ordinary words: "De-Luxe" starts with a region code but
  // is refused, while "DE-HD" and "de-hd" pass.
  if (both != both.toUpper() && both != both.toLower()) return std::nullopt;
  QString quality;
  QStringList collected;
  for (const QString& part : suffix.split(u'-', Qt::SkipEmptyParts)) {
    const QString w = normalizeSearchKey(part);
    // Asked before techTags, which contains the same words and would drop them unreported. With
    // two quality suffixes the later one stays.
    if (tb().qualityWords.contains(w)) {
      quality = w;
    } else if (tb().compoundFillers.contains(w) || tb().techTags.contains(w)) {
      continue;
    } else {
      collected << w;
    }
  }
  QString tag = c;
  if (!collected.isEmpty()) tag += u' ' + collected.join(u' ');
  return QualityTag{quality, tag};
}

std::optional<QualityTag> compoundIn(const QString& text) {
  const auto m = rx().compoundToken.match(text.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  return compoundTag(m.captured(1), m.captured(2));
}

// Only lower-case ASCII counts on the Latin side; the words that reach splitSeams have been
// through normalizeSearchKey.
bool isSeamLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c.unicode() >= 0x0600 && c.unicode() <= 0x06FF); }
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Splits at the places where a Latin or Arabic-block letter meets a digit.
QStringList splitSeams(const QString& w) {
  QStringList out;
  qsizetype start = 0;
  for (qsizetype i = 1; i < w.size(); ++i) {
    const QChar a = w.at(i - 1), b = w.at(i);
    // "bein1" becomes "bein" and "1", so it gives the same key as "bein 1".
    if ((isSeamLetter(a) && isAsciiDigit(b)) || (isAsciiDigit(a) && isSeamLetter(b))) {
      out << w.mid(start, i - start);
      start = i;
    }
  }
  out << w.mid(start);
  return out;
}

template <typename Fn>
QString replaceEach(const QString& s, const QRegularExpression& re, Fn&& fn) {
  QString out;
  qsizetype last = 0;
  auto it = re.globalMatch(s);
  while (it.hasNext()) {
    const auto m = it.next();
    out.append(QStringView(s).mid(last, m.capturedStart() - last));
    out.append(fn(m));
    last = m.capturedEnd();
  }
  // No match was found, so the input is returned as it is. This relies on patterns that consume at
  // least one character, as the ones used here do with their brackets.
  if (last == 0) return s;
  out.append(QStringView(s).mid(last));
  return out;
}

}  // namespace

// Copying starts at the first raised character; text without one is returned unchanged. U+1D34
// U+1D30 becomes "hd", which the word tables can then recognise.
QString FavMatch::foldSuper(const QString& text) {
  const auto& fold = tb().superFold;
  QString out;
  bool changed = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    const auto it = fold.constFind(c.unicode());
    if (it != fold.constEnd()) {
      if (!changed) {
        out = text.left(i);
        changed = true;
      }
      out.append(*it);
    } else if (changed) {
      out.append(c);
    }
  }
  return changed ? out : text;
}

bool FavMatch::isPlaceholderName(const QString& name) {
  const QString t = name.trimmed().toLower();
  return t.isEmpty() || t == QStringLiteral("?") || t == QStringLiteral("favorite") || t == QStringLiteral("favorites");
}

// Each step removes what it has read, so later steps see only the rest. "[UK] Film (2020) HD"
// gives tag "uk" from the bracket, year 2020 from the parentheses, quality "hd" from the words,
// and key "film". A placeholder name gives an empty result.
TitleInfo FavMatch::info(const QString& raw) {
  const Tables& T = tb();
  const Rx& R = rx();
  const QString input = raw.trimmed();
  if (isPlaceholderName(input)) return {};

  QString tag, quality;
  std::optional<int> year;
  QStringList annotations;

  // Folding comes first so that raised letters and digits take part in every match below.
  QString s = foldSuper(input);
  if (const auto m = R.flagsAndMarks.match(s); m.hasMatch()) s.remove(0, m.capturedEnd());
  s.replace(R.symbols, QStringLiteral(" "));
  // Makes "Canal+" and "Canal Plus" end in the same key; categoryKey does the same.
  s.replace(u'+', QStringLiteral(" plus "));

  // Bracket prefix.
  if (const auto m = R.bracketPrefix.match(s); m.hasMatch()) {
    const QString g = m.captured(1);
    s = s.mid(m.capturedEnd());
    if (const auto r = compoundIn(g)) {
      tag = r->tag;
      quality = r->quality;
    } else {
      const QString c = canonPrefix(g);
      if (T.qualityWords.contains(c)) {
        // In brackets, any text that is not a quality, tech or promo word becomes the tag, even if
        // it is no known region: "[XYZ]" gives "xyz".
        quality = c;
      } else if (!T.techTags.contains(c) && !T.promoWords.contains(c)) {
        tag = c;
      }
    }
  }

  // Parentheses.
  s = replaceEach(s, R.parens, [&](const QRegularExpressionMatch& m) {
    const QString g = m.captured(1).trimmed();
    // The first year wins, but later ones are still removed from the text.
    if (const auto y = R.yearIn.match(g); y.hasMatch()) {
      if (!year) year = y.captured(1).toInt();
      return QStringLiteral(" ");
    }
    QStringList kept;
    for (const QString& w : keyWords(foldSuper(g))) {
      // A frame rate written with a blank, such as "50 fps", arrives as two words, so the number
      // kept just before is taken back.
      if (w == QStringLiteral("fps")) {
        if (!kept.isEmpty() && isDigits(kept.last())) kept.removeLast();
        continue;
      }
      if (T.techTags.contains(w)) continue;
      kept << w;
    }
    if (!kept.isEmpty()) {
      // "(UK)" becomes the tag only if no prefix has set one; after "[FR]" it is kept as an
      // annotation.
      const QString c = canonPrefix(g);
      if (tag.isEmpty() && T.regionCodes.contains(c)) {
        tag = c;
      } else {
        annotations << kept.join(u' ');
      }
    }
    return QStringLiteral(" ");
  });

  // Must run before the next replacement, which erases the remaining bracketed and braced text
  // together with its content.
  s = replaceEach(s, R.bracketYear, [&](const QRegularExpressionMatch& m) {
    if (!year) year = m.captured(1).toInt();
    return QStringLiteral(" ");
  });
  s.replace(R.brackets, QStringLiteral(" "));

  // Leading code.
  const auto merge = [&](const QualityTag& r) {
    // A quality already read from an earlier prefix is kept.
    tag = r.tag;
    if (!r.quality.isEmpty() && quality.isEmpty()) quality = r.quality;
  };
  // Skipped once a tag is known, so in "[UK] FR: Film" the "fr" stays in the key.
  if (tag.isEmpty()) {
    if (const auto m = R.pipePrefix.match(s); m.hasMatch()) {
      // A group that took no part in the match starts at -1, which tells the two pipe forms apart.
      const bool hasG1 = m.capturedStart(1) >= 0;
      const QString g1 = m.captured(1);
      const QString g2 = m.captured(2);
      bool cut = false;
      if (!hasG1 && g2.contains(u'-')) {
        // The second part keeps its leading dash, the suffix form that compoundTag expects:
        // "UK-HD" is passed as "UK" and "-HD".
        const qsizetype dash = g2.indexOf(u'-');
        if (const auto r = compoundTag(g2.left(dash), g2.mid(dash))) {
          merge(*r);
          cut = true;
        }
      } else {
        const std::optional<QualityTag> r = hasG1 ? compoundIn(g1) : std::nullopt;
        const QString c = canonPrefix(hasG1 ? g1 : g2);
        if (r) {
          merge(*r);
          cut = true;
        } else if (T.qualityWords.contains(c)) {
          if (quality.isEmpty()) quality = c;
          cut = true;
        } else if (T.techTags.contains(c) || T.promoWords.contains(c)) {
          cut = true;
        } else if (hasG1) {
          // Text between two pipes is accepted as a tag whatever it says. With a single pipe it
          // must be a known region, so "Film | Extra" is not cut.
          tag = c;
          cut = true;
        } else if (T.regionCodes.contains(c)) {
          tag = c;
          cut = true;
        }
      }
      if (cut) s = s.mid(m.capturedEnd());
    } else if (const auto m2 = R.codePrefix.match(s); m2.hasMatch()) {
      // compoundTag accepts only known regions, so "Alien: Covenant" keeps its first word.
      if (const auto r = compoundTag(m2.captured(1), m2.captured(2))) {
        merge(*r);
        s = s.mid(m2.capturedEnd());
      }
    }
  }

  // Words.
  QStringList collected;
  for (const QString& w : keyWords(s)) {
    if (w == QStringLiteral("fps")) {
      if (!collected.isEmpty() && isDigits(collected.last())) collected.removeLast();
      continue;
    }
    // Whole words are tested before any seam split; otherwise "1080p" would fall apart into "1080"
    // and "p" and stay in the key.
    if (T.techTags.contains(w)) {
      if (T.qualityWords.contains(w) && quality.isEmpty()) quality = w;
      continue;
    }
    collected << w;
  }

  TitleInfo out;
  // Needs a word before it, so a title that is just "1917" has no trailing year. The number also
  // stays in the key: "Blade Runner 2049" reports "2049" and keeps it.
  if (collected.size() >= 2 && R.yearIn.match(collected.last()).hasMatch()) out.trailingYear = collected.last();

  QStringList kept;
  for (const QString& w : collected) {
    if (isDigits(w)) {
      kept << w;
      continue;
    }
    for (const QString& seamPart : splitSeams(w)) {
      for (const QString& piece : seamPart.split(u' ', Qt::SkipEmptyParts)) {
        // A split can uncover a tech word: "hd1" sets quality "hd" if none is known and leaves "1"
        // in the key.
        if (T.techTags.contains(piece)) {
          if (T.qualityWords.contains(piece) && quality.isEmpty()) quality = piece;
          continue;
        }
        kept << piece;
      }
    }
  }
  // Sorted so that the order of the parentheses in the name does not change the qualifier.
  annotations.sort();
  out.key = kept.join(u' ');
  out.tag = tag;
  out.quality = quality;
  out.qualifier = annotations.join(u' ');
  out.year = year;
  return out;
}

// One pass over the name with the same result as the pattern ("^(.+?)(?:\s*[-–—·:]\s*|\s+)
// S(\d{1,3})\s*E(\d{1,4})(?!\d)"): the regex backtracks through every blank run for every
// possible end of the series name, which is quadratic on provider names full of blanks.
std::optional<EpisodeRef> FavMatch::episodeOf(const QString& name) {
  const QString s = name.trimmed();
  const qsizetype n = s.size();
  // White space and line ends as provider names mean them, not only ASCII: a no-break space
  // between the series name and "S01E02" is a separator too.
  const auto isWs = [](QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || (u >= u'\t' && u <= u'\r') || u == 0x00A0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) ||
           u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
  };
  const auto isLineEnd = [](QChar c) { return c == u'\n' || c == u'\r' || c == u'\u2028' || c == u'\u2029'; };
  const auto isSep = [](QChar c) {
    return c == u'-' || c == u'\u2013' || c == u'\u2014' || c == u'\u00B7' || c == u':';
  };
  // Past the end this gives a null character, which equals none of the letters or separators
  // tested, so the callers need no bounds check.
  const auto at = [&s, n](qsizetype i) { return i < n ? s.at(i) : QChar(); };
  const auto digits = [&s, n](qsizetype i) {
    qsizetype k = i;
    while (k < n && s.at(k) >= u'0' && s.at(k) <= u'9') ++k;
    return k - i;
  };
  // wsEnd[i] is the first position at or after i that is not white space. Filled from the back, it
  // lets a blank run be skipped in one step, and the extra entry at n makes a look-up just past
  // the end valid.
  QList<qsizetype> wsEnd(n + 1);
  wsEnd[n] = n;
  for (qsizetype i = n - 1; i >= 0; --i) wsEnd[i] = isWs(s.at(i)) ? wsEnd[i + 1] : i;

  // "S" + 1-3 digits + blanks + "E" + 1-4 digits not followed by a digit, at k.
  const auto tail = [&](qsizetype k) -> std::optional<std::pair<int, int>> {
    if (at(k) != u'S') return std::nullopt;
    const qsizetype sl = digits(k + 1);
    if (sl < 1 || sl > 3) return std::nullopt;
    const qsizetype e = wsEnd[k + 1 + sl];
    if (at(e) != u'E') return std::nullopt;
    const qsizetype el = digits(e + 1);
    // digits counts the whole run, so a fifth digit refuses the match instead of being cut off.
    if (el < 1 || el > 4) return std::nullopt;
    return std::make_pair(s.mid(k + 1, sl).toInt(), s.mid(e + 1, el).toInt());
  };
  // i is where the series name would end. It starts at 1 because the name needs a character, and
  // it stops at a line end because the name may not cross one.
  for (qsizetype i = 1; i < n && !isLineEnd(s.at(i - 1)); ++i) {
    std::optional<std::pair<int, int>> hit;
    // In "Show - S01E02", i = 4 finds the dash at 5 and the marker at 7, giving series "Show",
    // season 1, episode 2. As j is a real character here, j + 1 is at most n.
    if (const qsizetype j = wsEnd[i]; isSep(at(j))) hit = tail(wsEnd[j + 1]);
    // Without a separator at least one blank is needed, so "ShowS01E02" gives nothing.
    if (!hit && isWs(s.at(i))) hit = tail(wsEnd[i]);
    if (!hit) continue;
    const QString series = s.left(i).trimmed();
    if (series.isEmpty()) return std::nullopt;
    return EpisodeRef{series, hit->first, hit->second};
  }
  return std::nullopt;
}

// Tries the form with a kind segment first, then the shorter one ending in a number, which leaves
// the kind absent. Host and kind are lower-cased; the other parts keep their case.
std::optional<FavUrlParts> FavMatch::parse(const QString& streamUrl) {
  const QString url = streamUrl.trimmed();
  if (const auto m = rx().kinded.match(url); m.hasMatch())
    return FavUrlParts{m.captured(1).toLower(), m.captured(2).toLower(), m.captured(3), m.captured(4), m.captured(5)};
  if (const auto m = rx().bare.match(url); m.hasMatch()) {
    const QString seg = m.captured(2).toLower();
    // A short URL whose first segment is a kind word would otherwise have that word taken for the
    // segment captured as group 2.
    if (seg != QStringLiteral("live") && seg != QStringLiteral("movie") && seg != QStringLiteral("series"))
      return FavUrlParts{m.captured(1).toLower(), std::nullopt, m.captured(2), m.captured(3), m.captured(4)};
  }
  return std::nullopt;
}

// "VIP Sports HD (120)" becomes "sports". A missing category, one made only of fillers and
// "uncategorized" all give an empty key, so callers cannot tell them apart.
QString FavMatch::categoryKey(const std::optional<QString>& category) {
  QString s = category.value_or(QString()).trimmed();
  if (s.isEmpty()) return {};
  s = foldSuper(s);
  s.replace(rx().symbols, QStringLiteral(" "));
  s.replace(rx().countInParens, QStringLiteral(" "));
  s.replace(u'+', QStringLiteral(" plus "));
  QStringList kept;
  for (const QString& w : keyWords(s))
    if (!tb().categoryFillers.contains(w)) kept << w;
  const QString key = kept.join(u' ');
  return key == QStringLiteral("uncategorized") ? QString() : key;
}

// Goes from the clearest sign to the weakest: a tag read by info, a country or language name, a
// short upper-case code, then Arabic script.
QString FavMatch::categoryLang(const std::optional<QString>& category) {
  const QString s = category.value_or(QString()).trimmed();
  if (s.isEmpty()) return {};
  const TitleInfo ti = info(s);
  if (!ti.tag.isEmpty()) return ti.tagPrimary();
  for (const QString& w : keyWords(s))
    if (w.size() >= 4 && tb().prefixAliases.contains(w)) return tb().prefixAliases.value(w);
  static const QRegularExpression nonLetters(QStringLiteral("[^A-Za-z]+"));
  const QStringList pieces = s.split(nonLetters, Qt::SkipEmptyParts);
  QStringList candidates;
  // Only the first and last letter groups are tried, and only in capitals: "MOVIES DE" gives "de",
  // while the "in" of "Made in" is passed over.
  if (!pieces.isEmpty()) candidates << pieces.first();
  if (pieces.size() >= 2) candidates << pieces.last();
  for (const QString& p : candidates) {
    if (p.size() < 2 || p.size() > 3 || p != p.toUpper()) continue;
    const QString c = canonPrefix(p);
    if (tb().regionCodes.contains(c)) return c;
  }
  return hasArabicScript(s) ? QStringLiteral("ar") : QString();
}

// A code without an entry is its own class, so "nl" stays "nl".
QString FavMatch::langClass(const QString& code) { return tb().langClassMap.value(code, code); }

// The number tells where the language came from: 1 the item's tag, 2 its category, 3 Arabic
// letters in the name, 0 nowhere. The first source that answers wins, and an empty lookup function
// is skipped.
std::pair<QString, int> FavMatch::effLang(const TitleInfo& ti, const std::optional<QString>& category,
                                          const QString& name, const CategoryLookup& lookup) {
  if (const QString p = ti.tagPrimary(); !p.isEmpty()) return {p, 1};
  if (category && lookup) {
    const QString lang = lookup(*category).second;
    if (!lang.isEmpty()) return {lang, 2};
  }
  if (hasArabicScript(name)) return {QStringLiteral("ar"), 3};
  return {QString(), 0};
}

bool FavMatch::hasArabicScript(const QString& text) {
  for (QChar c : text)
    if (c.unicode() >= 0x0600 && c.unicode() <= 0x06FF) return true;
  return false;
}

bool FavMatch::hasNonLatin(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t cp = text.at(i).unicode();
    // A surrogate pair is read as one character. The ranges below all lie under U+10000, so
    // characters above that, such as most emoji, do not count.
    if (QChar::isHighSurrogate(cp) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
      ++i;
    }
    if ((cp >= 0x0370 && cp <= 0x06FF) || (cp >= 0x0900 && cp <= 0x0E7F) || (cp >= 0x3040 && cp <= 0x9FFF) ||
        (cp >= 0xAC00 && cp <= 0xD7AF))
      return true;
  }
  return false;
}

// Shortens a host to the part its servers share: "cdn.example.com" gives "example.com" and
// "a.example.co.uk" gives "example.co.uk".
QString FavMatch::family(const QString& host) {
  QString h = host.trimmed().toLower();
  while (h.endsWith(u'.')) h.chop(1);
  if (h.isEmpty()) return {};
  bool ipv4 = true;
  for (QChar c : h)
    if (!(c.isDigit() || c == u'.')) ipv4 = false;
  // Numeric addresses and anything with a colon have no domain labels to cut, so they are kept
  // whole.
  if (ipv4 || h.contains(u':')) return h;
  const QStringList labels = h.split(u'.');
  const qsizetype n = labels.size();
  if (n <= 2) return h;
  const QString lastTwo = labels[n - 2] + u'.' + labels[n - 1];
  // Must come before the general cut, or all customers of one such suffix would end up in the same
  // family.
  if (tb().dynamicDnsSuffixes.contains(lastTwo)) return h;
  if (labels[n - 1].size() == 2 && tb().secondLevelLabels.contains(labels[n - 2]))
    return labels[n - 3] + u'.' + lastTwo;
  return lastTwo;
}

QString FavMatch::posterImageBase() { return QStringLiteral("https://") + QLatin1String(kPosterHost); }

// The key is the file name without size folder, extension or query, so the same poster in two
// sizes gives the same key. URLs of other hosts give none.
std::optional<QString> FavMatch::logoKey(const std::optional<QString>& url) {
  const QString u = url.value_or(QString()).trimmed();
  if (u.isEmpty()) return std::nullopt;
  const auto m = rx().tmdbFile.match(u);
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1);
}

}  // namespace ombrix
