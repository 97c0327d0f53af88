#pragma once
// The state banners above the home content and the playlist chip's configuration, shared by
// every home layout. Pure.
#include <QList>
#include <QString>
#include <optional>

#include "models/playlist_entry.h"

namespace ombrix {

enum class HomeBanner { connecting, providerExpired, error, emptyHint };
QString homeBannerName(HomeBanner banner);

struct HomeBannerInputs {
  bool loading = false;
  std::optional<QString> error;
  bool contentPresent = false;
  bool sectionBusy = false;
  bool cardsUnavailable = false;
  bool providerExpired = false;
};

// The banners that apply, in their order: connecting, provider expired, error, empty hint.
QList<HomeBanner> homeBanners(const HomeBannerInputs& in);

enum class HomeChipMode { pill, circle };

struct HomeChip {
  // Phone layouts ask for the compact circle; elsewhere a pill from 840 wide.
  static HomeChipMode modeFor(bool compact, double windowWidth);
  // The active playlist's display name, else the default playlist's, else the fallback word.
  static QString nameFor(const std::optional<PlaylistsSnapshot>& snapshot, const std::optional<QString>& activeId,
                         const QString& fallbackWord);
};

}  // namespace ombrix
