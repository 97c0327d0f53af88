/*
 * Derives the home banners and the playlist chip's shape and name from the values passed in,
 * keeping no state. Several banners can apply at once, and the order of the tests is the order of
 * the list.
 */
#include "widgets/home/home_banners.h"

#include "utils/playlist_policy.h"

namespace ombrix {

QString homeBannerName(HomeBanner banner) {
  switch (banner) {
    case HomeBanner::connecting: return QStringLiteral("connecting");
    case HomeBanner::providerExpired: return QStringLiteral("providerExpired");
    case HomeBanner::error: return QStringLiteral("error");
    case HomeBanner::emptyHint: break;
  }
  return QStringLiteral("emptyHint");
}

QList<HomeBanner> homeBanners(const HomeBannerInputs& in) {
  // While a section job runs under the loading flag the tiles show its progress instead.
  QList<HomeBanner> out;
  // A busy section hides every banner, an expired provider included.
  if (in.sectionBusy) return out;
  const bool hasError = in.error && !in.error->isEmpty();
  if (in.loading && !in.contentPresent && !in.cardsUnavailable) out << HomeBanner::connecting;
  if (in.providerExpired) out << HomeBanner::providerExpired;
  // An error waits until loading ends. Unlike the connecting banner and the hint, it also shows
  // when the cards are unavailable.
  if (hasError && !in.contentPresent && !in.loading) out << HomeBanner::error;
  // An error and the hint exclude each other through hasError; an empty error text counts as no
  // error.
  if (!in.contentPresent && !hasError && !in.loading && !in.cardsUnavailable) out << HomeBanner::emptyHint;
  return out;
}

HomeChipMode HomeChip::modeFor(bool compact, double windowWidth) {
  if (compact) return HomeChipMode::circle;
  return windowWidth >= 840 ? HomeChipMode::pill : HomeChipMode::circle;
}

QString HomeChip::nameFor(const std::optional<PlaylistsSnapshot>& snapshot, const std::optional<QString>& activeId,
                          const QString& fallbackWord) {
  if (!snapshot) return fallbackWord;
  std::optional<PlaylistEntry> entry = snapshot->byId(activeId);
  if (!entry) entry = snapshot->byId(snapshot->defaultPlaylistId);
  if (!entry) return fallbackWord;
  // The display name depends on the entry's place in the list; 0 stands if no id matches.
  int position = 0;
  for (int i = 0; i < snapshot->playlists.size(); ++i)
    if (snapshot->playlists.at(i).id == entry->id) position = i;
  return playlist_policy::playlistDisplayName(*entry, position, fallbackWord);
}

}  // namespace ombrix
