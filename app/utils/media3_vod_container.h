#pragma once
// Whether a movie or episode may play on the native player at all, by its kind and the
// container its URL names, and the HLS test and path span of a stream URL. Pure; the engine
// route consults it as the native player's own rules do.
#include <QString>
#include <optional>
#include <utility>

namespace ombrix {

namespace stream_url {
// [start, end) of the URL's path: between the authority and the first "?" or "#".
std::pair<int, int> pathSpan(const QString& url);
bool isHls(const QString& url);
}  // namespace stream_url

struct Media3VodEligibility {
  bool ok = false;
  QString reason;

  // explicit: the native engine was chosen by the user's preference or as the rescue of a
  // stuck standard engine, not automatically.
  static Media3VodEligibility check(bool explicitChoice, const QString& id, const QString& url,
                                    const QString& type);
  QString toString() const;  // "media3:ok-a", "mpv:container-c"
  bool operator==(const Media3VodEligibility&) const = default;
};

enum class Media3VodContainerTier { a, b, c, unknown, hls };

class Media3VodContainerPolicy {
public:
  static Media3VodContainerTier tierOf(const QString& url);
  static Media3VodContainerTier tierOfExtension(const QString& extension);
  static std::optional<QString> extensionOf(const QString& url);
};

}  // namespace ombrix
