/*
 * Condenses player state, failure messages and URLs into short texts for display and logging.
 * Known values become fixed codes and numbers are capped before they are joined, and the assembled
 * lines then pass a character filter and a length cut. Free text goes through platform::redact
 * before any character is replaced, so that redaction sees the original wording.
 */
#include "utils/player_diag.h"

#include <algorithm>
#include <cmath>

#include "platform/log.h"

namespace ombrix {

namespace {

bool isDiagTokenChar(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// The wider set for whole lines: it adds the separators that line() and wedgeDetail() write, among
// them the middle dot U+00B7.
bool isLineChar(char32_t c) {
  if (isDiagTokenChar(c) && c != '.' && c != '_' && c != '-') return true;  // letters and digits
  switch (c) {
    case '=': case '<': case '>': case ':': case '_': case ' ': case '.': case '|': case '/': case '-':
    case 0x00B7: return true;
    default: return false;
  }
}

// One "_" for each code point outside the set.
template <class Allowed>
QString replaceOutside(const QString& text, Allowed allowed) {
  QString out;
  out.reserve(text.size());
  // Working on code points makes an emoji, which takes two UTF-16 units, a single "_" instead of
  // two.
  for (const char32_t cp : text.toUcs4()) {
    if (allowed(cp))
      out += QString::fromUcs4(&cp, 1);
    else
      out += u'_';
  }
  return out;
}

QString cleanLine(const QString& text, int max) {
  QString s = replaceOutside(text, isLineChar);
  s.replace(QStringLiteral("://"), QStringLiteral(":_/"));
  return s.left(max);
}

// A missing or negative value reads "na"; a larger one sticks at the cap, so 123456 with a cap of
// 99999 prints 99999.
QString diagNumber(std::optional<qint64> value, qint64 max) {
  if (!value || *value < 0) return QStringLiteral("na");
  return QString::number(std::min(*value, max));
}

QString aheadText(std::optional<double> ahead) {
  // NaN has to be caught here because std::clamp would hand it through; infinity is clamped to
  // 999.9.
  if (!ahead || std::isnan(*ahead)) return QStringLiteral("na");
  return QString::number(std::clamp(*ahead, 0.0, 999.9), 'f', 1);
}

QString rungCode(const QString& rung) {
  if (rung == u"embed") return QStringLiteral("embed");
  if (rung == u"copyBack") return QStringLiteral("copy");
  if (rung == u"software") return QStringLiteral("soft");
  return QStringLiteral("xx");
}

}  // namespace

QString PlayerDiag::token(const std::optional<QString>& text, int max) {
  if (!text || text->isEmpty()) return QStringLiteral("-");
  // A negative max is raised to 0, since QString::left returns the entire string for a negative
  // length.
  return replaceOutside(platform::redact(*text), isDiagTokenChar).left(std::max(max, 0));
}

QString PlayerDiag::logText(const QString& text, int max) {
  QString out = platform::redact(text);
  // Control characters such as ESC are not whitespace to simplified(), so they are turned into
  // spaces first and then collapse with their neighbours.
  for (QChar& c : out)
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u' ';
  out = out.simplified().left(std::max(max, 0));
  return out.isEmpty() ? QStringLiteral("-") : out;
}

QString PlayerDiag::urlForm(const QString& url) {
  const QString lower = url.toLower();
  // Tested before ".ts", so a URL that holds both, such as "/a.ts/index.m3u8", is reported as
  // "m3u8".
  if (lower.contains(u".m3u8")) return QStringLiteral("m3u8");
  if (lower.contains(u".ts")) return QStringLiteral("ts");
  return QStringLiteral("other");
}

QString PlayerDiag::reasonCode(const QString& reason) {
  const QString r = reason.trimmed();
  if (r.isEmpty()) return QStringLiteral("st");
  // A prefix test, so any detail appended to "open-failed" still gives "of"; the codes in the
  // table need an exact match.
  if (r.startsWith(u"open-failed")) return QStringLiteral("of");
  static const std::pair<const char16_t*, const char*> kCodes[] = {
      {u"live-eof", "le"},         {u"live-stall", "ls"},      {u"buffer-stall", "bs"},
      {u"no-first-frame", "nf"},   {u"decode-exhausted", "de"}, {u"bg-return", "br"},
      {u"go-live", "gl"},          {u"open-timeout", "oe"},    {u"slot-held", "sh"},
      {u"rung-slot", "rs"},        {u"props-timeout", "pt"},   {u"setup-deadline", "sd"},
      {u"stop-timeout", "so"},     {u"dispose-timeout", "dt"}, {u"lock-held", "lh"},
  };
  for (const auto& [name, code] : kCodes)
    if (r == QStringView(name)) return QString::fromLatin1(code);
  return QStringLiteral("xx");
}

// Typical result: "n=2 r=le s=1 u=m3u8 g=embed ahead=4.5 stop=120 open=800 up=3600 rss=na". With
// every number at its cap the line is 84 characters long, so the cut at kLineMax does not bite.
QString PlayerDiag::line(const PlayerDiagInputs& in) {
  // Checked again although urlForm() yields only these values, so that a raw URL put into the
  // field cannot reach the line.
  const QString form = (in.urlForm == u"m3u8" || in.urlForm == u"ts") ? in.urlForm : QStringLiteral("other");
  const QString text = QStringLiteral("n=") + diagNumber(in.n, 99999) + QStringLiteral(" r=") + reasonCode(in.reason) +
                       QStringLiteral(" s=") + diagNumber(in.step, 99) + QStringLiteral(" u=") + form +
                       QStringLiteral(" g=") + rungCode(in.rung) + QStringLiteral(" ahead=") + aheadText(in.ahead) +
                       QStringLiteral(" stop=") + diagNumber(in.stopMs, 99999) + QStringLiteral(" open=") +
                       diagNumber(in.openMs, 99999) + QStringLiteral(" up=") + diagNumber(in.up, 999999) +
                       QStringLiteral(" rss=na");
  return cleanLine(text, kLineMax);
}

QString PlayerDiag::wedgeDetail(const QString& line, const QString& reason) {
  // Engine-stuck reasons are codes, but a free text (a failure message) may hold a login.
  const QString text = QStringLiteral("W:") + replaceOutside(platform::redact(reason), isDiagTokenChar) +
                       QStringLiteral(" S10|O15|L2|P8|D30 \u00B7 ") + line;
  // The reason stands first and is not shortened by itself, so one of more than 53 characters
  // pushes the end of an 84-character line past the cut.
  return cleanLine(text, kWedgeMax);
}

}  // namespace ombrix
