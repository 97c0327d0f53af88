#pragma once
// Cuts provider titles into their display parts: a provider tag in front ("UK| SPORTS |
// Sky Sports 1"), a year at the end ("Movie (2019)") and a two-letter qualifier
// ("Movie (FR)"), and the feed tag, qualifier and episode-marker cleaning of a title. Shared
// by the display titles, the home view and the phone browser.
#include <QString>
#include <optional>
#include <utility>

namespace ombrix {

struct TagSplit {
  QString title;
  std::optional<QString> tag;
  bool operator==(const TagSplit&) const = default;
};

struct PhoneTitleParts {
  QString title;
  std::optional<QString> tag;
  std::optional<QString> year;
  std::optional<QString> qualifier;
  bool operator==(const PhoneTitleParts&) const = default;
};

namespace title_split {

TagSplit splitProviderTag(const QString& title);
TagSplit splitLiveTitle(const QString& name, const std::optional<QString>& category);
bool categoryCarriesTag(const QString& tag, const std::optional<QString>& category);
std::pair<QString, std::optional<QString>> splitYear(const QString& text);
PhoneTitleParts splitPhoneTitle(const QString& title, bool stripTag = true);
PhoneTitleParts splitTitleForRow(const QString& title, const std::optional<QString>& category);

// "[\p{L}\p{N}]": the text holds a letter or a digit.
bool hasWord(const QString& text);

// Sanitised title without a leading feed tag ("UK - BBC One" -> "BBC One").
QString cleanTitle(const QString& text);
// Title without parenthesised country/language qualifiers ("Dark (DE)" -> "Dark").
QString stripQualifier(const QString& text);
// The episode's own title after its last SxEy marker; the sanitised text when none.
QString ownEpisodeTitle(const QString& text);
// True when the two capitals are one of stripQualifier's qualifier codes.
bool isQualifierCode(const QString& twoCapitals);

}  // namespace title_split
}  // namespace ombrix
