#pragma once
// The one search key of the system: every title, stored key and query is folded the same
// way before it is compared, so a key written into a names index by one build equals the
// key computed later from a query for the same text.
#include <QString>
#include <QStringList>
#include <QStringView>

namespace ombrix {

// Lower case, Latin-1 and Latin Extended-A letters folded to their base letter, Arabic
// letter forms and digits normalised, apostrophes and combining marks dropped, every run of
// separators one space, no leading or trailing space. Pure; any thread.
QString normalizeSearchKey(QStringView text);

// Same result as normalizeSearchKey for every input; pure-ASCII text goes through a
// per-thread scratch buffer instead of the full code-point walk.
QString normalizeSearchKeyFast(QStringView text);

// True when the folded query holds no code point, or exactly one below U+2E80.
bool isSearchQueryTooShort(QStringView query);

// Tokens of a search against names indexes (and the guide): the folded query split at
// spaces, each cut to 64 code points, distinct, at most 6, in order of first appearance.
QStringList searchTokens(QStringView query);

// Tokens of a search against the catalog database: the raw query split at white space,
// each cut to 64 code points, distinct (case-sensitive), at most 6.
QStringList sqlSearchTokens(QStringView query);

namespace search_keys {
inline constexpr int kMaxTokens = 6;
inline constexpr int kMaxTokenRunes = 64;
}  // namespace search_keys

}  // namespace ombrix
