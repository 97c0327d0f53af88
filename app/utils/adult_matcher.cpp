/*
 * Judges a name or category by folding it to one plain spelling, dropping text without any hint
 * word, and then testing whole tokens and a few patterns. tierA holds the strict rules and serves
 * both public entry points; tierB adds wider words for categories alone. Names first lose allowed
 * film and series titles, while categories lose allowed phrases between the two tiers. Answers go
 * into two mutex-guarded memos. The hint list must cover each word and pattern below, and the word
 * lists must be spelled the way fold writes them.
 */
#include "utils/adult_matcher.h"

#include <QChar>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <array>
#include <mutex>
#include <vector>

namespace ombrix {
namespace {

// JavaScript-style white space (Unicode spaces included) while \d stays ASCII.
#define OMBRIX_WS_CLASS \
  u"\\s\\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}"

QString ws() { return QStringLiteral("[") + QString::fromUtf16(OMBRIX_WS_CLASS) + u']'; }

// A surrogate pair, so it is kept as a string. fold passes it through unchanged and tokens treats
// it as a separator, so only a search of the text can find it.
constexpr char16_t kNoAdultEmoji[] = u"\U0001F51E";

// A word added to any list or pattern below needs a hint here that occurs inside it, in folded
// spelling, or hasHint rejects the text before the rule runs. "sess" lets "sesso" and "sessuale"
// through, and "18" serves all the age patterns.
const char16_t* const kHints[] = {
    u"xxx",      u"porn",    u"erot",     u"adult",    u"sex",       u"seks",      u"sess",
    u"18",       kNoAdultEmoji, u"hentai", u"nsfw",    u"playboy",   u"brazzers",  u"onlyfans",
    u"aikuis",   u"yetiskin", u"rated",   u"erwachsen", u"volwassen", u"vux",      u"voks",
    u"dorosl",   u"milf",    u"xnxx",     u"xvideos",  u"redtube",   u"جنس",       u"سكس",
    u"اباح",     u"بورن",    u"كبار",     u"بالغ",     u"порн",      u"эрот",      u"секс",
    u"взросл"};
static_assert(std::size(kHints) == 36);

const char16_t* const kTierAPrefixes[] = {u"erotic", u"erotik", u"erotiq", u"erotis", u"hentai",
                                          u"aikuis", u"yetiskin", u"порн", u"эрот", u"сексуальн"};
const char16_t* const kTierBPrefixes[] = {u"erwachsen", u"volwassen", u"взросл", u"dorosl"};

struct Vocabulary {
  QSet<QString> aExact;
  QSet<QString> xxxExempt;
  QSet<QString> arExact;
  QSet<QString> bExact;
  // Replacements of the Latin letters U+00C0 to U+024F, indexed by c - U+00C0 (null: none).
  std::array<QString, 0x190> latin;
  QRegularExpression ageRe;
  QRegularExpression xRatedRe;
  QRegularExpression allowNameTitles;
  QRegularExpression allowPhrases;
};

QSet<QString> setOf(std::initializer_list<const char16_t*> words) {
  QSet<QString> s;
  for (const char16_t* w : words) s.insert(QString::fromUtf16(w));
  return s;
}

// Slot c - 0xC0 holds the replacement, so "é" (0xE9) lands in slot 41 as "e", and "ß" grows to two
// letters. A letter outside U+00C0 to U+024F in the rows would index past the array.
std::array<QString, 0x190> buildLatinMap() {
  struct Row {
    const char16_t* from;
    const char* to;
  };
  const Row rows[] = {
      {u"àáâãäåāăąǎ", "a"}, {u"çćĉċč", "c"},  {u"ďđ", "d"},         {u"èéêëēĕėęě", "e"},
      {u"ĝğġģ", "g"},       {u"ĥħ", "h"},     {u"ìíîïĩīĭįıǐ", "i"}, {u"ĵ", "j"},
      {u"ķ", "k"},          {u"ĺļľŀł", "l"},  {u"ñńņňŉ", "n"},      {u"òóôõöōŏőøǒ", "o"},
      {u"ŕŗř", "r"},        {u"śŝşšș", "s"},  {u"ţťŧț", "t"},       {u"ùúûüũūŭůűųǔ", "u"},
      {u"ŵ", "w"},          {u"ýÿŷ", "y"},    {u"źżž", "z"},        {u"ß", "ss"},
      {u"æ", "ae"},         {u"œ", "oe"},
  };
  std::array<QString, 0x190> map;
  for (const Row& r : rows)
    for (const char16_t* p = r.from; *p; ++p) map[*p - 0xC0] = QString::fromLatin1(r.to);
  return map;
}

// No Unicode-properties option is set, which is what keeps \d to ASCII digits; letters and digits
// of other scripts need explicit \p classes.
QRegularExpression unicodeRe(const QString& pattern) {
  QRegularExpression re(pattern);
  re.optimize();
  Q_ASSERT(re.isValid());
  return re;
}

const Vocabulary& vocab() {
  static const Vocabulary v = [] {
    Vocabulary v;
    v.aExact = setOf({u"xxx", u"sexo", u"sexe", u"sesso", u"sexual", u"sexuel", u"sexuelle",
                      u"sexuell", u"sessuale", u"seks", u"секс", u"nsfw", u"xrated", u"18plus",
                      u"plus18", u"playboy", u"brazzers", u"onlyfans", u"milf", u"xnxx",
                      u"xvideos", u"redtube", u"youporn"});
    v.xxxExempt = setOf({u"xxxl", u"xxxxl", u"xxxxxl", u"xxxtentacion"});
    v.arExact = setOf({u"سكس", u"سكسي", u"سكسيه", u"سكسيات", u"جنسي", u"جنسيه", u"جنسيا",
                       u"بورن", u"بورنو", u"بورنوغرافي", u"بورنوغرافيا", u"بورنوجرافي",
                       u"بورنوجرافيا", u"للكبار", u"للبالغين", u"للبالغ", u"بالغين", u"بالغون",
                       u"بالغ"});
    v.bExact = setOf({u"sex", u"sexy", u"vuxen", u"vuxna", u"voksen", u"voksne"});
    v.latin = buildLatinMap();

    const QString W = ws();
    const QString wsIn = QString::fromUtf16(OMBRIX_WS_CLASS);
    const QString notLN = QStringLiteral("(?![\\p{L}\\p{N}])");
    const QString noLNBefore = QStringLiteral("(?<![\\p{L}\\p{N}])");
    // Accepts "+18", "18+", "18 plus", "18 ans" and "fsk 18", with at most one white space between
    // the parts. The digit checks keep "118+" and "+180" out, the letter check before the plus
    // keeps "canal+18" out, and the last lookahead stops "ab 18" from matching when a clock time
    // follows, as in "ab 18:30" or "ab 18 uhr".
    v.ageRe = unicodeRe(
        noLNBefore + "\\+" + W + "?18(?!\\d)|(?<!\\d)18" + W + "?\\+(?!\\d)|(?<!\\d)18" + W +
        "?plus" + notLN + "|" + noLNBefore + "plus" + W + "?18(?!\\d)|(?<!\\d)18" + W +
        "?(?:yrs?|years?|ans|jahren?|anni|anos|yas)" + notLN + "|" + noLNBefore + "fsk" + W +
        "?18(?!\\d)|" + noLNBefore + "ab" + W + "?18(?![\\p{L}\\p{N}]|[:.]\\d|" + W +
        "?(?:uhr|h)" + notLN + ")");
    v.xRatedRe = unicodeRe(noLNBefore + "x[" + wsIn + "-]?rated" + notLN);

    // The tail after an allowed title: punctuation, symbols, quality, release and episode
    // tags up to the end. Every piece starts with a different kind of character, so the
    // repetition has one parse and may be possessive; the space runs before the title are
    // possessive too, which keeps the check linear on long input.
    const QString tail = "(?:[" + wsIn + "\\p{P}\\p{S}]|(?:fhd|uhd|hd|4k|\\d{3,4}p|bluray|brrip|webrip|web[" +
                         wsIn + "-]?dl|dvdrip|hdrip|multi|sub|dub)" + notLN + "|(?:s\\d{1,2}(?:" + W +
                         "?e\\d{1,3})?|season" + W + "?\\d+|temporada" + W + "?\\d+)" + notLN + ")*+$";
    // The title sits in a lookahead, so only "xxx" or "sexo" is replaced and the rest is still
    // judged. "xxx (2002) hd" loses its first word, but "xxx (2002) porn" keeps it because the
    // tail cannot reach the end.
    v.allowNameTitles = unicodeRe(
        noLNBefore + "xxx(?=" + W + "*+(?::" + W + "*+)?(?:return of xander cage|state of the union)" +
        tail + "|" + W + "*+\\(?(?:2002|2005|2017)\\)?(?!\\d)" + tail + ")|" + noLNBefore +
        "sexo(?=" + W + "++(?:en nueva york|e a cidade)" + tail + ")");
    v.allowPhrases = unicodeRe(noLNBefore +
                               "(?:adult swim|adult contemporary|young adults?|new adults?)" + notLN);
    return v;
  }();
  return v;
}

bool startsWithAny(QStringView token, std::initializer_list<const char16_t*> prefixes) {
  for (const char16_t* p : prefixes)
    if (token.startsWith(QStringView(p))) return true;
  return false;
}

template <std::size_t N>
bool startsWithAny(QStringView token, const char16_t* const (&prefixes)[N]) {
  for (const char16_t* p : prefixes)
    if (token.startsWith(QStringView(p))) return true;
  return false;
}

bool hasNonAscii(QStringView text) {
  for (QChar c : text)
    if (c.unicode() > 127) return true;
  return false;
}

// The hints grouped by their first code unit, so one pass over the text finds any of them.
struct HintTable {
  std::array<std::vector<QStringView>, 128> ascii;
  std::vector<QStringView> wide;

  HintTable() {
    for (const char16_t* h : kHints) {
      const QStringView hint(h);
      if (hint[0].unicode() < 128)
        ascii[hint[0].unicode()].push_back(hint);
      else
        wide.push_back(hint);
    }
  }
};

// Looks at any position, not just at word starts, so it may only reject: "essex" passes because of
// "sex" and is then turned down by the token rules.
bool hasHint(QStringView folded) {
  static const HintTable table;
  const qsizetype n = folded.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = folded[i].unicode();
    const QStringView rest = folded.sliced(i);
    if (c < 128) {
      for (QStringView hint : table.ascii[c])
        if (rest.startsWith(hint)) return true;
    } else {
      for (QStringView hint : table.wide)
        if (hint[0].unicode() == c && rest.startsWith(hint)) return true;
    }
  }
  return false;
}

bool arabicCore(QStringView t) {
  return vocab().arExact.contains(t.toString()) || t.startsWith(u"اباحي");
}

// Both arguments must come from the same folded text: tokens decide on whole words, while the
// emoji and the patterns need the signs between words that tokens drops.
bool tierA(QStringView text, const QStringList& tokens) {
  if (text.contains(QStringView(kNoAdultEmoji))) return true;
  const Vocabulary& v = vocab();
  for (const QString& t : tokens) {
    if (t.isEmpty()) continue;
    if (v.aExact.contains(t)) return true;
    if (startsWithAny(t, kTierAPrefixes)) return true;
    if (t.contains(u"porn")) return true;
    if (t.startsWith(u"xxx") && !v.xxxExempt.contains(t)) return true;
    const char16_t first = t[0].unicode();
    if (first >= 0x0600 && first <= 0x06FF) {
      if (arabicCore(t)) return true;
      if (t.size() >= 4 && t.startsWith(u"ال") && arabicCore(QStringView(t).sliced(2))) return true;
    }
  }
  // The plain search avoids running the pattern where it cannot match, as every age form contains
  // "18"; fold has already turned Arabic-Indic digits into ASCII ones.
  if (text.contains(u"18") && v.ageRe.match(text).hasMatch()) return true;
  if (text.contains(u"rated") && v.xRatedRe.match(text).hasMatch()) return true;
  return false;
}

bool tierB(const QStringList& tokens) {
  const Vocabulary& v = vocab();
  for (const QString& t : tokens) {
    if (t.isEmpty()) continue;
    if (v.bExact.contains(t)) return true;
    if (startsWithAny(t, kTierBPrefixes)) return true;
    // "adults" counts, but "adulthood", "adulting" and, through the prefix "adulter", "adultery"
    // do not.
    if (t.startsWith(u"adult") &&
        !startsWithAny(t, {u"adulthood", u"adulting", u"adulter"}))
      return true;
  }
  return false;
}

bool isTokenChar(char32_t c) { return QChar::isLetterOrNumber(c) || QChar::isMark(c); }

// The lock covers one call at a time and is not held while an answer is worked out, so two threads
// may judge the same text and store the same result.
struct Memo {
  std::mutex mutex;
  QHash<QString, bool> answers;

  std::optional<bool> find(const QString& key) {
    std::lock_guard lock(mutex);
    const auto it = answers.constFind(key);
    if (it == answers.cend()) return std::nullopt;
    return it.value();
  }
  void store(const QString& key, bool answer) {
    std::lock_guard lock(mutex);
    if (answers.size() >= AdultMatcher::kMemoLimit) answers.clear();
    answers.insert(key, answer);
  }
  int size() {
    std::lock_guard lock(mutex);
    return int(answers.size());
  }
  void clear() {
    std::lock_guard lock(mutex);
    answers.clear();
  }
};

Memo& nameMemo() {
  static Memo m;
  return m;
}
// Kept apart from the names because the same text can get another answer as a category, and the
// keys differ: raw here, folded there.
Memo& categoryMemo() {
  static Memo m;
  return m;
}

bool classifyCategory(const QString& category) {
  QString folded = AdultMatcher::fold(category);
  if (!hasHint(folded)) return false;
  if (tierA(folded, AdultMatcher::tokens(folded))) return true;
  // Only tierB reacts to "adult", so the phrases are cut after tierA. "adult swim" leaves no token
  // and passes, while "young adults sexy" is still caught by "sexy".
  if (folded.contains(u"adult")) folded.replace(vocab().allowPhrases, QStringLiteral(" "));
  return tierB(AdultMatcher::tokens(folded));
}

}  // namespace

QString AdultMatcher::fold(const QString& text) {
  if (text.isEmpty()) return text;
  // Must come first: the Latin table lists lower-case letters, and full-width capitals would
  // otherwise come out as ASCII capitals.
  const QString lower = text.toLower();
  if (!hasNonAscii(lower)) return lower;
  const auto& latin = vocab().latin;
  QString out;
  out.reserve(lower.size());
  for (QChar ch : lower) {
    const char16_t c = ch.unicode();
    if (c < 128) {
      out.append(ch);
    } else if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x064B && c <= 0x065F) || c == 0x0640 ||
               c == 0x0670) {
      continue;
    } else if (c == 0x0451) {
      out.append(QChar(0x0435));
    } else if (c == 0x0622 || c == 0x0623 || c == 0x0625 || c == 0x0671) {
      out.append(QChar(0x0627));
    } else if (c == 0x0624) {
      out.append(QChar(0x0648));
    } else if (c == 0x0626 || c == 0x0649 || c == 0x06CC) {
      out.append(QChar(0x064A));
    } else if (c == 0x0629) {
      out.append(QChar(0x0647));
    } else if (c == 0x06A9) {
      out.append(QChar(0x0643));
    } else if (c >= 0x0660 && c <= 0x0669) {
      out.append(QChar(u'0' + (c - 0x0660)));
    } else if (c >= 0x06F0 && c <= 0x06F9) {
      out.append(QChar(u'0' + (c - 0x06F0)));
    } else if (c >= 0xFF01 && c <= 0xFF5E) {
      // Full-width forms run parallel to ASCII: U+FF18 gives 0x17 + 0x21 = 0x38, the digit 8.
      out.append(QChar(char16_t(c - 0xFF01 + 0x21)));
    } else if (c >= 0xC0 && c < 0xC0 + latin.size() && !latin[c - 0xC0].isNull()) {
      out.append(latin[c - 0xC0]);
    } else {
      out.append(ch);
    }
  }
  return out;
}

QStringList AdultMatcher::tokens(QStringView folded) {
  QStringList out;
  const qsizetype n = folded.size();
  qsizetype i = 0;
  qsizetype start = -1;
  while (i < n) {
    char32_t c = folded[i].unicode();
    qsizetype width = 1;
    // A valid pair is read as one character so that letters beyond U+FFFF stay inside a token; a
    // lone surrogate counts as a separator.
    if (QChar::isHighSurrogate(c) && i + 1 < n && folded[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(char16_t(c), folded[i + 1].unicode());
      width = 2;
    }
    if (isTokenChar(c)) {
      if (start < 0) start = i;
    } else if (start >= 0) {
      out.append(folded.sliced(start, i - start).toString());
      start = -1;
    }
    i += width;
  }
  if (start >= 0) out.append(folded.sliced(start).toString());
  return out;
}

bool AdultMatcher::isAdultName(const QString& name) {
  if (name.isEmpty()) return false;
  const QString folded = fold(name);
  // Checked before the memo, so names without a hint take no lock and fill no slot.
  if (!hasHint(folded)) return false;
  Memo& memo = nameMemo();
  if (const auto known = memo.find(folded)) return *known;
  // A copy, because the memo key must remain the folded name as it was before titles are removed.
  QString text = folded;
  // A failed match (a match-limit error included) leaves the word in place, which errs on
  // the side of hiding.
  if (text.contains(u"xxx") || text.contains(u"sexo"))
    text.replace(vocab().allowNameTitles, QStringLiteral(" "));
  const bool answer = tierA(text, tokens(text));
  memo.store(folded, answer);
  return answer;
}

bool AdultMatcher::isAdultCategory(const QString& category) {
  if (category.isEmpty()) return false;
  Memo& memo = categoryMemo();
  // Looked up by the raw text, so a repeated category skips folding too; here hintless answers are
  // stored as well.
  if (const auto known = memo.find(category)) return *known;
  const bool answer = classifyCategory(category);
  memo.store(category, answer);
  return answer;
}

int AdultMatcher::nameMemoSize() { return nameMemo().size(); }
int AdultMatcher::categoryMemoSize() { return categoryMemo().size(); }
void AdultMatcher::clearMemos() {
  nameMemo().clear();
  categoryMemo().clear();
}

}  // namespace ombrix
