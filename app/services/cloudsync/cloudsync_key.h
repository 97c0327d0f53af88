#pragma once
// Keys for stream URLs that travel between devices: the same stream spelled with another
// scheme, letter case, user information, default port or query order has one signature.
#include <QString>

namespace ombrix {

class SyncKey {
public:
  // Signature text of a stream URL; credential query members are left out.
  static QString signature(const QString& url);
  // "movie", "series" or "live" from the URL's path; never "radio".
  static QString inferKind(const QString& url);
};

}  // namespace ombrix
