#include <QRegularExpression>
#include <QSet>

#include "utils/text_sanitizer.h"
#include "widgets/home/home_v2_data.h"

namespace ombrix {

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

bool HomeV2Data::isQualifierCode(const QString& twoCapitals) {
  return qualifierCodes().contains(twoCapitals);
}

QString HomeV2Data::cleanTitle(const QString& text) {
  static const QRegularExpression feedTag(QStringLiteral("^([A-Z]{2})(?:-[A-Z]{2,5})?\\s+-\\s+(?=\\S)"));
  const QString s = TextSanitizer::clean(text);
  const auto m = feedTag.match(s);
  if (!m.hasMatch() || feedTagExceptions().contains(m.captured(1))) return s;
  const QString r = s.mid(m.capturedEnd()).trimmed();
  return r.isEmpty() ? s : r;
}

QString HomeV2Data::stripQualifier(const QString& text) {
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

QString HomeV2Data::ownEpisodeTitle(const QString& text) {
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

QString stripHomeYear(const QString& text) {
  static const QRegularExpression ws(QStringLiteral("\\s+"));
  static const QRegularExpression year(QStringLiteral(" [\\(\\[](?:19|20)\\d{2}[\\)\\]]$"));
  static const QRegularExpression wordChar(QStringLiteral("[A-Za-z0-9\u00C0-\uD7FF]"));
  QString t = text;
  t.replace(ws, QStringLiteral(" "));
  t = t.trimmed();
  const auto m = year.match(t);
  if (!m.hasMatch()) return t;
  const QString head = t.left(m.capturedStart()).trimmed();
  if (head.size() >= 2 && head.contains(wordChar)) return head;
  return t;
}

}  // namespace ombrix
