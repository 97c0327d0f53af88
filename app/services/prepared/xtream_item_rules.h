#pragma once
// The provider item rules the section preparer's worker applies to every row: title
// cleaning, the stream URL test and builder, and the finder of the item list inside a
// decoded reply. Pure and thread-safe. They are the Xtream client's rules; the URL builder
// keeps the account's encoded prefix per thread, and the item-list finder moves the items out
// so that the decoded tree is released as the walk proceeds.
#include <QString>

#include <optional>
#include <vector>

#include "platform/json.h"

namespace ombrix {

class XtreamItemRules {
 public:
  // Trims, drops one leading quality tag ("HD -", "4K:" ...) and then one leading "top -".
  static QString cleanContentTitle(const QString& title);
  // http, https, rtmp or rtsp, no space, at least 12 characters.
  static bool isValidStreamUrl(const QString& url);
  // "<base>/<movie|series|live>/<user>/<pass>/<id>.<ext>" with every path segment
  // percent-encoded; ids must be digits and extensions [A-Za-z0-9]{1,6} (another extension
  // becomes "mp4"); an unusable id gives the empty text.
  static QString buildStreamUrl(const QString& base, const QString& username, const QString& password,
                                const QString& id, const QString& kind, const std::optional<QString>& extension);
  // An object that looks like a catalogue item: some key holds "name", and some key holds
  // "id" or "stream" (or it is one of the stream keys).
  static bool looksLikeChannel(const platform::OJson& object);
  // The item list inside a reply: a list whose first element looks like an item, else the
  // lists found inside its elements (or an object's values, first non-empty) in order.
  // Moves the elements out of the value.
  static std::vector<platform::OJson> extractChannelsFrom(platform::OJson&& value);
};

}  // namespace ombrix
