#include "utils/title_split.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include "widgets/home/home_v2_data.h"

namespace ombrix::title_split {

namespace {

struct Patterns {
  QRegularExpression pipeSegment{QStringLiteral("^([A-Z0-9][A-Z0-9+]{1,9})[ \\t]*\\|[ \\t]*(?=\\S)")};
  QRegularExpression dashSegment{QStringLiteral("^([A-Z0-9][A-Z0-9+]{0,7})[ \\t]+-[ \\t]+(?=\\S)")};
  QRegularExpression feedHead{QStringLiteral("^[A-Z]{2}(?:-[A-Z]{2,5})?\\s+-\\s+$")};
  QRegularExpression trailingSeparator{QStringLiteral("\\s*(?:\\||-)\\s*$")};
  QRegularExpression trailingQualifier{QStringLiteral("\\s*\\(([A-Z]{2})\\)\\s*$")};
  QRegularExpression yearBracket{QStringLiteral("\\s*[\\(\\[]((?:19|20)\\d{2})[\\)\\]]\\s*$")};
  QRegularExpression yearDash{QStringLiteral("\\s+[-\u2013]\\s+((?:19|20)\\d{2})\\s*$")};
  QRegularExpression wordRun{QStringLiteral("[A-Za-z0-9]+")};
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
      const QString c = HomeV2Data::cleanTitle(rest);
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
  for (int pass = 0; pass < 3; ++pass) {
    if (!qualifier) {
      const auto m = pat().trailingQualifier.match(t);
      if (m.hasMatch() && m.capturedStart() > 0 &&
          HomeV2Data::stripQualifier(QStringLiteral("x (") + m.captured(1) + u')') == QStringLiteral("x")) {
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
  if (parts.tag && !categoryCarriesTag(*parts.tag, category)) return splitPhoneTitle(title, false);
  return parts;
}

}  // namespace ombrix::title_split
