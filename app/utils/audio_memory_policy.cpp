/*
 * Reduces titles, track labels and language tags to short strings that can be compared from one
 * playback to the next. A language comes from the tag, through SubtitleLanguages and a further
 * code table, and from the words of the label only when the tag gives nothing. splitLabelWords is
 * the shared first step for finding a language, spotting commentary and building the label key, so
 * a change to what counts as a word affects all three.
 */
#include "utils/audio_memory_policy.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <vector>

#include "platform/digest.h"
#include "utils/fav_match.h"
#include "utils/subtitle_policy.h"

namespace ombrix {

namespace {

struct AudioWordRow {
  const char* code;
  std::vector<const char16_t*> words;
};

// Each key must be lower case and a single label word, because fromLabel looks up one lower-cased
// word at a time; an entry with a blank or a hyphen would never match.
const QHash<QString, QString>& audioWordTable() {
  static const QHash<QString, QString> kTable = [] {
    const AudioWordRow rows[] = {
        {"ar", {u"arabic", u"arab", u"ara", u"العربية", u"عربي"}},
        {"en", {u"english", u"eng"}},
        {"de", {u"german", u"deutsch", u"ger", u"deu"}},
        {"fr", {u"french", u"francais", u"français", u"fra", u"fre"}},
        {"es", {u"spanish", u"espanol", u"español", u"castellano", u"spa"}},
        {"it", {u"italian", u"italiano", u"ita"}},
        {"tr", {u"turkish", u"turkce", u"türkçe", u"tur"}},
        {"ru", {u"russian", u"русский", u"rus"}},
        {"pt", {u"portuguese", u"portugues", u"português", u"por"}},
        {"ja", {u"japanese", u"nihongo", u"日本語", u"jpn", u"jap"}},
        {"ko", {u"korean", u"한국어", u"kor"}},
        {"zh", {u"chinese", u"mandarin", u"cantonese", u"中文", u"chi", u"zho", u"cmn"}},
        {"hi", {u"hindi", u"hin", u"हिन्दी"}},
        {"fa", {u"persian", u"farsi", u"فارسی"}},
        {"ku", {u"kurdish", u"kurdi", u"kurdî", u"kur"}},
        {"ur", {u"urdu", u"اردو"}},
        {"nl", {u"dutch", u"nederlands", u"nld", u"dut"}},
        {"pl", {u"polish", u"polski", u"pol"}},
        {"sv", {u"swedish", u"svenska", u"swe"}},
        {"da", {u"danish", u"dansk", u"dan"}},
        {"nb", {u"norwegian", u"norsk", u"nor"}},
        {"fi", {u"finnish", u"suomi", u"fin"}},
        {"el", {u"greek", u"ελληνικά", u"ell", u"gre"}},
        {"he", {u"hebrew", u"עברית", u"heb"}},
        {"th", {u"thai", u"tha", u"ไทย"}},
        {"id", {u"indonesian"}},
        {"ro", {u"romanian", u"ron", u"rum"}},
        {"hu", {u"hungarian", u"magyar", u"hun"}},
        {"cs", {u"czech", u"ces", u"cze"}},
        {"uk", {u"ukrainian", u"ukr"}},
        {"bg", {u"bulgarian", u"bul"}},
        {"sr", {u"serbian", u"srp"}},
        {"hr", {u"croatian", u"hrv"}},
        {"sq", {u"albanian", u"shqip", u"sqi", u"alb"}},
    };
    QHash<QString, QString> t;
    for (const AudioWordRow& row : rows)
      for (const char16_t* w : row.words) t.insert(QString::fromUtf16(w), QString::fromLatin1(row.code));
    return t;
  }();
  return kTable;
}

// Upper-case codes a label may carry as a word of its own ("EN", "JP").
const QHash<QString, QString>& audioCodeTable() {
  // Looked up with the word as written, so EN names English while a lower-case de inside a Spanish
  // or French phrase does not name German.
  static const QHash<QString, QString> kCodes = [] {
    const std::pair<const char*, const char*> pairs[] = {
        {"AR", "ar"}, {"EN", "en"}, {"DE", "de"}, {"FR", "fr"}, {"ES", "es"}, {"JA", "ja"}, {"JP", "ja"},
        {"KO", "ko"}, {"ZH", "zh"}, {"TR", "tr"}, {"RU", "ru"}, {"PT", "pt"}, {"PL", "pl"}, {"NL", "nl"},
        {"SV", "sv"}, {"DA", "da"}, {"FI", "fi"}, {"HI", "hi"}, {"FA", "fa"}};
    QHash<QString, QString> t;
    for (const auto& [w, c] : pairs) t.insert(QString::fromLatin1(w), QString::fromLatin1(c));
    return t;
  }();
  return kCodes;
}

// Codes the subtitle table leaves alone that audio tags also use.
const QHash<QString, QString>& audioFurtherCodes() {
  static const QHash<QString, QString> kCodes = [] {
    const std::pair<const char*, std::vector<const char*>> rows[] = {
        {"ja", {"jap"}}, {"zh", {"cmn"}}, {"th", {"tha"}}, {"vi", {"vie"}}, {"ms", {"msa", "may"}},
        {"ca", {"cat"}}, {"is", {"isl", "ice"}}, {"sk", {"slk", "slo"}}, {"sl", {"slv"}}, {"lt", {"lit"}},
        {"lv", {"lav"}}, {"et", {"est"}}, {"bn", {"ben"}}, {"ta", {"tam"}}, {"te", {"tel"}},
        {"mk", {"mkd", "mac"}}, {"bs", {"bos"}}, {"be", {"bel"}}, {"kk", {"kaz"}}, {"az", {"aze"}},
        {"hy", {"hye", "arm"}}, {"ka", {"kat", "geo"}}};
    QHash<QString, QString> t;
    for (const auto& [code, others] : rows)
      for (const char* o : others) t.insert(QString::fromLatin1(o), QString::fromLatin1(code));
    return t;
  }();
  return kCodes;
}

// Combining marks have to count as word characters: the vowel signs inside हिन्दी would otherwise
// split it, and its table entry would never be found.
bool isLabelWordChar(char32_t cp) {
  const QChar::Category cat = QChar::category(cp);
  switch (cat) {
    case QChar::Letter_Uppercase: case QChar::Letter_Lowercase: case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier: case QChar::Letter_Other:
    case QChar::Number_DecimalDigit: case QChar::Number_Letter: case QChar::Number_Other:
    case QChar::Mark_NonSpacing: case QChar::Mark_SpacingCombining: case QChar::Mark_Enclosing:
      return true;
    default: return false;
  }
}

// The words of a label: runs of letters, digits and combining marks.
QStringList splitLabelWords(const QString& text) {
  QStringList words;
  QString current;
  for (const char32_t cp : text.toUcs4()) {
    if (isLabelWordChar(cp)) {
      current += QString::fromUcs4(&cp, 1);
    } else if (!current.isEmpty()) {
      words << current;
      current.clear();
    }
  }
  if (!current.isEmpty()) words << current;
  return words;
}

}  // namespace

std::optional<QString> AudioTitleKey::of(const QString& title, const QString& type) {
  QString key;
  if (type == u"series") {
    if (const auto ep = FavMatch::episodeOf(title)) {
      const QString series = FavMatch::titleKey(ep->series);
      if (!series.isEmpty()) key = QStringLiteral("s|") + series;
    }
  } else if (type == u"movie") {
    const TitleInfo info = FavMatch::info(title);
    if (!info.key.isEmpty()) {
      key = QStringLiteral("m|") + info.key;
      if (info.year) key += u'|' + QString::number(*info.year);
    }
  }
  if (key.isEmpty()) return std::nullopt;
  // The limit includes the prefix and the year and cuts from the end, so a movie title key of 94
  // or more UTF-16 units leaves no room for the year.
  return key.left(kMaxLength);
}

QString AudioLanguages::of(const QString& label, const QString& tag) {
  const QString fromTagCode = tag.isEmpty() ? QString() : fromTag(tag);
  return fromTagCode.isEmpty() ? fromLabel(label) : fromTagCode;
}

QString AudioLanguages::fromTag(const QString& tag) {
  const QString c = SubtitleLanguages::canonical(tag);
  if (c.isEmpty()) return c;
  // A code without an entry passes through unchanged: vie becomes vi, while en stays en.
  return audioFurtherCodes().value(c, c);
}

QString AudioLanguages::fromLabel(const QString& label) {
  const QString trimmed = label.trimmed();
  if (trimmed.isEmpty()) return {};
  // A set, so one language named twice counts once: "English EN" gives en, while "English /
  // Deutsch" collects en and de and gives an empty result.
  QSet<QString> found;
  for (const QString& word : splitLabelWords(trimmed)) {
    const QString lower = word.toLower();
    // One such word empties the result even after a language was found: "Hindi Dual" gives
    // nothing, not hi.
    if (lower == u"dual" || lower == u"multi" || lower == u"mix" || lower == u"mixed" || lower == u"bilingual")
      return {};
    auto it = audioWordTable().constFind(lower);
    if (it != audioWordTable().constEnd()) {
      found.insert(*it);
      continue;
    }
    it = audioCodeTable().constFind(word);
    if (it != audioCodeTable().constEnd()) found.insert(*it);
  }
  return found.size() == 1 ? *found.constBegin() : QString();
}

bool AudioLanguages::isCommentary(const QString& label) {
  const QString lower = label.toLower();
  if (lower.isEmpty()) return false;
  // Word stems matched anywhere in the label, so "Audiokommentar" and "Audio Description" both
  // count.
  static const char16_t* const kMarks[] = {u"commentar", u"kommentar", u"comentari", u"commento",
                                           u"descri",    u"deskri",    u"beschreib", u"narrat"};
  for (const char16_t* m : kMarks)
    if (lower.contains(QStringView(m))) return true;
  // These short marks must stand as whole words: "Castellano (AD)" counts, but the ad inside
  // "Canada" does not.
  const QStringList words = splitLabelWords(lower);
  return words.contains(QStringLiteral("ad")) || words.contains(QStringLiteral("dvs"));
}

QString AudioLanguages::labelWords(const QString& label) {
  // Case and punctuation drop out here: "English (5.1)" and "ENGLISH 5.1" both give "english 5 1".
  QString joined = splitLabelWords(label.toLower()).join(u' ');
  if (joined.size() > 24) {
    // The limit counts UTF-16 units. The cut can fall just after a blank, which is then removed so
    // that the result ends in a word.
    int cut = 24;
    if (joined.at(cut - 1).isHighSurrogate()) --cut;  // never half a character
    joined.truncate(cut);
    while (joined.endsWith(u' ')) joined.chop(1);
  }
  return joined;
}

QString AudioLanguages::labelKey(const QString& label) {
  const QString words = labelWords(label);
  if (words.isEmpty()) return {};
  // bestForMemo recomputes this value from the track label and compares it with the remembered
  // one, so changing the prefix, the word rules or the length makes remembered keys stop matching.
  // Labels whose words agree in the first 24 units share a key.
  return platform::sha1Hex((QStringLiteral("lk|") + words).toUtf8()).left(8);
}

bool AudioLanguages::isLabelKey(const QString& text) {
  // Anchored at both ends, so longer text, upper-case digits and the empty string are refused,
  // although a memo may carry an empty key.
  static const QRegularExpression kKey(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{8}")));
  return kKey.match(text).hasMatch();
}

}  // namespace ombrix
