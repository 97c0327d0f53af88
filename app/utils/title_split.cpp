/*
 * Cuts display parts off provider titles with anchored patterns; the tag, year and qualifier cuts
 * give the text back whole when nothing would remain. splitLiveTitle and splitTitleForRow get
 * their tag from splitProviderTag, which borrows cleanTitle for the dash form, and leave the tag
 * in the title if the category does not name it. splitPhoneTitle then peels year and qualifier off
 * the end, asking stripQualifier which codes count.
 */
#include "utils/title_split.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include "utils/text_sanitizer.h"

namespace ombrix::title_split {

namespace {

struct Patterns {
  // The name is 2 to 10 characters, and the lookahead asks for text behind the bar, so "UK|" alone
  // is no segment.
  QRegularExpression pipeSegment{QStringLiteral("^([A-Z0-9][A-Z0-9+]{1,9})[ \\t]*\\|[ \\t]*(?=\\S)")};
  QRegularExpression dashSegment{QStringLiteral("^([A-Z0-9][A-Z0-9+]{0,7})[ \\t]+-[ \\t]+(?=\\S)")};
  QRegularExpression feedHead{QStringLiteral("^[A-Z]{2}(?:-[A-Z]{2,5})?\\s+-\\s+$")};
  QRegularExpression trailingSeparator{QStringLiteral("\\s*(?:\\||-)\\s*$")};
  QRegularExpression trailingQualifier{QStringLiteral("\\s*\\(([A-Z]{2})\\)\\s*$")};
  QRegularExpression yearBracket{QStringLiteral("\\s*[\\(\\[]((?:19|20)\\d{2})[\\)\\]]\\s*$")};
  QRegularExpression yearDash{QStringLiteral("\\s+[-\u2013]\\s+((?:19|20)\\d{2})\\s*$")};
  QRegularExpression wordRun{QStringLiteral("[A-Za-z0-9]+")};
  // A dash also joins the halves of ordinary titles, so after a first segment only these words
  // make a further dash segment.
  QSet<QString> dashWords{QStringLiteral("NEW"),   QStringLiteral("SERIES"), QStringLiteral("MOVIES"),
                          QStringLiteral("MOVIE"), QStringLiteral("FILMS"),  QStringLiteral("VOD"),
                          QStringLiteral("SUBS"),  QStringLiteral("SUB"),    QStringLiteral("DUB"),
                          QStringLiteral("DUBBED"), QStringLiteral("MULTI"), QStringLiteral("4K"),
                          QStringLiteral("UHD"),   QStringLiteral("FHD"),    QStringLiteral("HD"),
                          QStringLiteral("3D"),    QStringLiteral("HEVC")};
};

const Patterns& pat() {
  static const Patterns p;
  return p;
}

QStringList tokens(const QString& text) {
  QStringList out;
  auto it = pat().wordRun.globalMatch(text);
  while (it.hasNext()) out << it.next().captured(0).toUpper();
  return out;
}

QString trimRight(const QString& s) {
  qsizetype end = s.size();
  while (end > 0 && s.at(end - 1).isSpace()) --end;
  return s.left(end);
}

}  // namespace

bool hasWord(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    // Characters beyond the 16-bit range come as two halves, neither a letter on its own, so the
    // pair is decoded and judged as one and the low half is stepped over.
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      const char32_t cp = QChar::surrogateToUcs4(c, text.at(i + 1));
      if (QChar::isLetterOrNumber(cp)) return true;
      ++i;
      continue;
    }
    if (c.isLetterOrNumber()) return true;
  }
  return false;
}

// rest stays a tail of s, so the tag is whatever s holds in front of it. "UK| SPORTS | Sky Sports
// 1" loses "UK| ", then "SPORTS | ", which leaves the title "Sky Sports 1" and, without its last
// bar, the tag "UK| SPORTS". If the tail has no letter or digit, or the head is over 40
// characters, the trimmed title returns untagged.
TagSplit splitProviderTag(const QString& title) {
  const Patterns& p = pat();
  const QString s = title.trimmed();
  QString rest = s;
  int segments = 0;
  while (segments < 6) {
    if (const auto m = p.pipeSegment.match(rest); m.hasMatch()) {
      rest = rest.mid(m.capturedEnd());
      ++segments;
      continue;
    }
    if (segments == 0) {
      const QString c = cleanTitle(rest);
      // cleanTitle also sanitises, so its result may differ from rest by more than the feed tag.
      // Only an exact tail behind a plain head such as "UK - " is taken; otherwise the length
      // arithmetic for the tag would cut in the wrong place.
      if (c.size() < rest.size() && rest.endsWith(c) &&
          p.feedHead.match(rest.left(rest.size() - c.size())).hasMatch()) {
        rest = c;
        ++segments;
        continue;
      }
      break;
    }
    const auto m = p.dashSegment.match(rest);
    if (m.hasMatch() && p.dashWords.contains(m.captured(1))) {
      rest = rest.mid(m.capturedEnd());
      ++segments;
      continue;
    }
    break;
  }
  const QString restTrimmed = rest.trimmed();
  if (segments > 0 && !restTrimmed.isEmpty() && hasWord(restTrimmed)) {
    const QString tagText = s.left(s.size() - rest.size()).trimmed();
    if (tagText.size() <= 40) {
      QString tag = tagText;
      const auto m = p.trailingSeparator.match(tag);
      if (m.hasMatch()) tag.remove(m.capturedStart(), m.capturedLength());
      tag = tag.trimmed();
      if (!tag.isEmpty()) return {restTrimmed, tag};
    }
  }
  return {s, std::nullopt};
}

// Only the tag's first token decides, and as a whole word: "UK| SPORTS" fits the category "uk
// movies" but not "Ukraine".
bool categoryCarriesTag(const QString& tag, const std::optional<QString>& category) {
  if (!category) return false;
  const QStringList tagTokens = tokens(tag);
  if (tagTokens.isEmpty()) return false;
  return tokens(*category).contains(tagTokens.first());
}

TagSplit splitLiveTitle(const QString& name, const std::optional<QString>& category) {
  TagSplit split = splitProviderTag(name);
  if (!split.tag || categoryCarriesTag(*split.tag, category)) return split;
  return {name.trimmed(), std::nullopt};
}

std::pair<QString, std::optional<QString>> splitYear(const QString& text) {
  const QString t = text.trimmed();
  auto m = pat().yearBracket.match(t);
  if (!m.hasMatch()) m = pat().yearDash.match(t);
  if (m.hasMatch()) {
    const QString rest = t.left(m.capturedStart()).trimmed();
    if (!rest.isEmpty()) return {rest, m.captured(1)};
  }
  return {t, std::nullopt};
}

PhoneTitleParts splitPhoneTitle(const QString& title, bool stripTag) {
  const TagSplit split = stripTag ? splitProviderTag(title) : TagSplit{title.trimmed(), std::nullopt};
  QString t = split.title;
  std::optional<QString> qualifier;
  std::optional<QString> year;
  // Year and qualifier may stand in either order. "Movie (FR) (2019)" gives up 2019 in the first
  // pass and FR in the second; the third stops because the year is set.
  for (int pass = 0; pass < 3; ++pass) {
    if (!qualifier) {
      const auto m = pat().trailingQualifier.match(t);
      // A probe asks stripQualifier whether the code is known: "x (FR)" comes back as "x", "x
      // (HD)" unchanged, so "(HD)" stays in the title. A start above zero spares a title that is
      // only "(FR)".
      if (m.hasMatch() && m.capturedStart() > 0 &&
          stripQualifier(QStringLiteral("x (") + m.captured(1) + u')') == QStringLiteral("x")) {
        qualifier = m.captured(1);
        t = trimRight(t.left(m.capturedStart()));
        continue;
      }
    }
    if (year) break;
    auto [rest, y] = splitYear(t);
    if (!y) break;
    year = y;
    t = rest;
  }
  if (!t.isEmpty()) return {t, split.tag, year, qualifier};
  return {title.trimmed(), std::nullopt, std::nullopt, std::nullopt};
}

PhoneTitleParts splitTitleForRow(const QString& title, const std::optional<QString>& category) {
  PhoneTitleParts parts = splitPhoneTitle(title);
  // Splits again from the full title, so the tag stays in front while year and qualifier are still
  // cut.
  if (parts.tag && !categoryCarriesTag(*parts.tag, category)) return splitPhoneTitle(title, false);
  return parts;
}

namespace {

const QSet<QString>& qualifierCodes() {
  static const QSet<QString> codes = [] {
    const QString all = QStringLiteral(
        "AD AE AF AG AL AM AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ "
        "BR BS BT BV BW BY BZ CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK "
        "DM DO DZ EC EE EG EH ER ES ET FI FJ FK FM FO FR GA GB GD GE GF GG GH GI GL GM GN GP GQ "
        "GR GS GT GU GW GY HK HM HN HR HT HU ID IE IL IM IN IO IQ IR IS IT JE JM JO JP KE KG KH "
        "KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MF MG MH MK ML MM "
        "MN MO MP MQ MR MS MT MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF "
        "PG PH PK PL PM PN PR PS PT PW PY QA RE RO RS RU RW SA SB SC SD SE SG SH SI SJ SK SL SM "
        "SN SO SR SS ST SV SX SY SZ TC TD TF TG TH TJ TK TL TM TN TO TR TT TW TZ UA UG UM US UY "
        "UZ VA VC VE VG VI VN VU WF WS YE YT ZA ZM ZW UK EU EN JA ZH KO HI FA UR HE EL CS NB");
    const auto list = all.split(u' ', Qt::SkipEmptyParts);
    return QSet<QString>(list.begin(), list.end());
  }();
  return codes;
}

// Two-capital words that may open a real title, so cleanTitle keeps "AI - Part One" whole. This
// set does not limit qualifierCodes: TV is in both, and stripQualifier still drops "(TV)".
const QSet<QString>& feedTagExceptions() {
  static const QSet<QString> words = {
      QStringLiteral("AI"), QStringLiteral("TV"), QStringLiteral("DJ"), QStringLiteral("MR"),
      QStringLiteral("MS"), QStringLiteral("DR"), QStringLiteral("OK"), QStringLiteral("PC"),
      QStringLiteral("VR"), QStringLiteral("UN"), QStringLiteral("UP"), QStringLiteral("GO"),
      QStringLiteral("IF"), QStringLiteral("WE"), QStringLiteral("AM"), QStringLiteral("PM"),
      QStringLiteral("IQ"), QStringLiteral("EX")};
  return words;
}

}  // namespace

bool isQualifierCode(const QString& twoCapitals) {
  return qualifierCodes().contains(twoCapitals);
}

QString cleanTitle(const QString& text) {
  static const QRegularExpression feedTag(QStringLiteral("^([A-Z]{2})(?:-[A-Z]{2,5})?\\s+-\\s+(?=\\S)"));
  const QString s = TextSanitizer::clean(text);
  const auto m = feedTag.match(s);
  if (!m.hasMatch() || feedTagExceptions().contains(m.captured(1))) return s;
  const QString r = s.mid(m.capturedEnd()).trimmed();
  return r.isEmpty() ? s : r;
}

// Text without an opening bracket returns untouched; any other is also trimmed and has its space
// runs collapsed. "Dark (DE) Part (HD)" copies "Dark", skips " (DE)", leaves the unknown HD to the
// final append and gives "Dark Part (HD)".
QString stripQualifier(const QString& text) {
  if (!text.contains(u'(')) return text;
  static const QRegularExpression qualifier(QStringLiteral("\\s*\\(([A-Z]{2})\\)"));
  static const QRegularExpression spaceRun(QStringLiteral("\\s{2,}"));
  QString out;
  out.reserve(text.size());
  qsizetype last = 0;
  auto it = qualifier.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    if (!qualifierCodes().contains(m.captured(1))) continue;
    out.append(QStringView(text).mid(last, m.capturedStart() - last));
    last = m.capturedEnd();
  }
  out.append(QStringView(text).mid(last));
  out.replace(spaceRun, QStringLiteral(" "));
  out = out.trimmed();
  return out.isEmpty() ? text : out;
}

// The last marker counts: "Dark S01E02 - S01E02 - Secrets" gives "Secrets". The whole text is the
// fallback only when no marker is found, not when the marker ends the text.
QString ownEpisodeTitle(const QString& text) {
  static const QRegularExpression marker(QStringLiteral("[Ss]\\d{1,3}\\s*[Ee]\\d{1,4}(?!\\d)"));
  static const QRegularExpression leading(QStringLiteral("^[\\s\\-\u2013\u2014\u00B7:|]+"));
  const QString s = TextSanitizer::clean(text);
  qsizetype end = -1;
  auto it = marker.globalMatch(s);
  while (it.hasNext()) end = it.next().capturedEnd();
  if (end < 0) return s;
  QString rest = s.mid(end);
  rest.remove(leading);
  return TextSanitizer::clean(rest);
}

}  // namespace ombrix::title_split
