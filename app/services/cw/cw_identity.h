#pragma once
// Continue-watching identity: what a movie or episode is, independent of its stream URL,
// so a continue-watching entry is recognised under another playlist, line or device.
#include <QString>
#include <optional>

#include "services/cw/cw_extras.h"
#include "services/fav/title_identity.h"
#include "utils/episode_name.h"
#include "utils/fav_match.h"

namespace ombrix {

class Channel;

enum class CwKind { movie = 0, episode = 1, opaque = 2 };

class CwIdentity {
public:
  CwKind kind = CwKind::movie;
  QString name;  // for an episode the series name
  TitleInfo info;
  std::optional<int> year;
  std::optional<int> season;
  std::optional<int> episode;
  QString episodeTitle;
  std::optional<QString> category;
  std::optional<QString> host;
  std::optional<QString> streamId;
  std::optional<QString> ext;  // without dot
  std::optional<QString> posterKey;

  // None for items that are neither movies nor series.
  static std::optional<CwIdentity> fromChannel(const Channel& channel,
                                               const std::optional<CwExtras>& extras = std::nullopt);
  static std::optional<CwIdentity> fromWire(const QString& name, const std::optional<QString>& logoUrl,
                                            const QString& streamUrl, const QString& kind,
                                            const std::optional<TitleIdentity>& identity);

  QString baseKey() const;
  QString ik() const;
  // "cwx_" + 12 hex digits of the identity key's SHA-1.
  QString cwxId() const;

  static bool same(const CwIdentity& a, const CwIdentity& b);
  static bool sameForAlias(const CwIdentity& a, const CwIdentity& b);
  static bool isEpisodeOf(const CwIdentity& episode, const QString& seriesName,
                          const std::optional<QString>& seriesLogo);
};

}  // namespace ombrix
