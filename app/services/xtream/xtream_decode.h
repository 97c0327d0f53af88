#pragma once
// Decoding a downloaded Xtream streams reply into the section's Channel list: the item list is
// found anywhere in the reply, each item is read through fixed field names with fallbacks,
// unusable items and live separator rows are dropped, missing stream URLs are built from the
// account, catch-up days are derived for live channels, and the list is ordered (live: by the
// provider's category order; movies and series: by name). Runs in a worker; pure.
#include <QHash>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "models/playlist_data.h"
#include "platform/large_json.h"

namespace ombrix {

// Input of the decoding worker (copied into it).
struct XtreamBuildArgs {
  QString rawPath;
  QString kind;  // "live", "movie" or "series"
  QHash<QString, QString> categoriesById;
  QStringList orderedCategoryIds;
  QString base;
  QString username;
  QString password;
  // The reply file is unlinked once read: unlinking tens of MB takes milliseconds, which the
  // caller's loop should not spend.
  bool unlinkAfterRead = false;
};

namespace xtream_decode {

// Rank of ids missing from the category order: after every ranked one.
inline constexpr int kUnrankedCategory = 1048576;
// Deeper replies are not provider lists; refusing them keeps the walk's recursion bounded.
inline constexpr size_t kMaxDepth = 64;

// The worker entry: reads rawPath (malformed UTF-8 repaired), decodes and builds. Throws
// XtreamFormatError "Provider reply is not valid JSON" / "Provider reply holds no channel list".
ChannelList decodeAndBuildSectionWorker(const XtreamBuildArgs& args);
// The same over a reply held in memory (the text is consumed).
ChannelList decodeAndBuildSection(std::string json, const XtreamBuildArgs& args);

// Live separator rows: "#" at the start not followed by an ASCII letter or digit.
bool isSeparatorName(const QString& title);
// Added time in seconds of a value's text: a whole number, or an ISO 8601 date and time
// (local time without a zone); else 0.
qint64 parseAddedSort(const QString& text);
// Whole numbers as the section decoding reads them (optional sign, digits).
bool readsAsWholeNumber(const QString& text, qint64* value = nullptr);

// The item-list finder over a parsed document (appends the items found).
void findItemNodes(const platform::JsonNode& value, std::vector<platform::JsonNode>& out);
// Whether a reply without items is a real empty answer: [] or an object holding an empty list.
bool isGenuineEmptyReply(const platform::JsonNode& value);
// The text form of a provider value (numbers and booleans as text; null as "").
QString nodeText(const platform::JsonNode& value);

}  // namespace xtream_decode

}  // namespace ombrix
