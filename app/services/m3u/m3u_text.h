#pragma once
// Byte-level text helpers of the M3U reader: Unicode white space and trimming on UTF-8,
// ASCII case-insensitive tests, the "#EXTINF" attribute scan and URL helpers. Internal to
// services/m3u; exposed for its tests.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix::m3u {

// Byte length of the white-space character at s[i] (Unicode White_Space or U+FEFF), 0 when
// there is none.
size_t spaceAt(std::string_view s, size_t i);
// Byte length of the white-space character that ends just before s[i], 0 when none.
size_t spaceBefore(std::string_view s, size_t i);
std::string_view trim(std::string_view s);

inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
bool startsWithNoCase(std::string_view s, std::string_view lowerPrefix);
bool endsWithNoCase(std::string_view s, std::string_view lowerSuffix);
bool containsNoCase(std::string_view s, std::string_view lowerNeedle);

// The attributes the reader uses, each with its alias.
enum class Attr {
  tvgId, tvgIdAlias, tvgName, tvgNameAlias, tvgLogo, tvgLogoAlias, groupTitle, groupTitleAlias,
  tvgChno, tvgChnoAlias, tvgProgram, tvgProgramAlias, tvgProgramLower, count
};

// Values are views into the scanned line, trimmed.
struct ExtInfAttributes {
  std::optional<std::string_view> values[size_t(Attr::count)];
  const std::optional<std::string_view>& operator[](Attr a) const { return values[size_t(a)]; }
  // The attribute, else its alias (the alias only counts when the attribute is absent).
  std::optional<std::string_view> either(Attr a, Attr alias) const { return (*this)[a] ? (*this)[a] : (*this)[alias]; }
};

// key="value" pairs (later ones win), then key='value' pairs (overriding), then unquoted
// key=value pairs for keys still absent, over the whole description line.
ExtInfAttributes parseExtInfAttributes(std::string_view line);

// Position of the comma that starts the title: the first one outside double-quoted attribute
// values (a name like tvg-name="Doe, John" carries commas), else the first one; npos.
size_t titleComma(std::string_view line);

// Text after the title comma, trimmed; none when there is no comma or nothing follows it.
std::optional<std::string_view> titleOfExtInf(std::string_view line);

// First "<scheme>://<non-space run>" after the title comma (the whole line without a comma),
// for the stream schemes; none when there is none.
std::optional<std::string_view> streamUrlInExtInf(std::string_view line);

// Starts with "<stream scheme>://", any case, after trimming.
bool isPlayableUrl(std::string_view text);

// The scheme of an absolute reference (RFC 3986: a letter, then letters, digits, "+", "-" or
// "."; then ":"); empty when the text is a relative reference.
std::string_view schemeOf(std::string_view text);

}  // namespace ombrix::m3u
