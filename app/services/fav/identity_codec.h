#pragma once
// The compact identity token (URL-safe Base64 of a small JSON object) and its carrier, the
// fragment "#tvr1=<token>" of a logo URL. Pure functions; safe on any thread.
#include <QString>
#include <optional>
#include <utility>

#include "services/fav/title_identity.h"
#include "utils/fav_match.h"

namespace ombrix {

namespace identity_codec {
// The host of the URL that carries a token for an item without a logo. ".invalid" is
// reserved, so it never resolves.
inline constexpr const char* kSentinelHost = "no-logo.ombrix.invalid";
inline constexpr int kMaxTokenChars = 320;
inline constexpr int kMaxJsonBytes = 240;
inline constexpr int kMaxCleanInput = 4096;
inline constexpr int kMaxSplitInput = 2376;
}  // namespace identity_codec

class IdentityCodec {
public:
  // Control, direction and replacement characters dropped, blank runs folded, cut to max
  // code points and trimmed; none when empty or when it looks like a URL or user:pass@host.
  static std::optional<QString> cleanText(const std::optional<QString>& value, int max);
  static bool isId(const QString& text);
  static bool isTvg(const std::optional<QString>& text);
  static bool isToken(const std::optional<QString>& text);

  // Tries four shrink levels; none when nothing fits in maxToken (at most 320) characters.
  static std::optional<QString> encode(const TitleIdentity& identity, int maxToken = identity_codec::kMaxTokenChars);
  static std::optional<TitleIdentity> decode(const std::optional<QString>& token);

  // The logo URL with the token in its fragment (the sentinel URL when there is no logo),
  // re-encoded smaller when needed; the logo URL unchanged when no carrier fits.
  static std::optional<QString> attach(const std::optional<QString>& logoUrl, const std::optional<QString>& token,
                                       int maxLength);
  // (logo URL or none, token or none). Never loses the logo.
  static std::pair<std::optional<QString>, std::optional<QString>> split(const std::optional<QString>& url);
  static bool isSentinel(const std::optional<QString>& url);
  static QString sentinelUrl();

  // (series name, season, episode) of "Show S01 E02" or "Show - S01E02", or none.
  static std::optional<EpisodeRef> fromEpisodeName(const QString& name);
};

}  // namespace ombrix
