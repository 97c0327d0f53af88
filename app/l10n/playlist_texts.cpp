/*
 * Maps a backend error or a form field's error to one localised sentence, without state. The extra
 * arguments serve one case each: max for limitReached, duplicateName for duplicate.
 */
#include "l10n/playlist_texts.h"

#include "l10n/app_localizations.h"

namespace ombrix::playlist_policy {

QString playlistErrorText(const AppLocalizations& strings, PlaylistsError error, int max) {
  switch (error) {
    case PlaylistsError::offline:
    case PlaylistsError::timeout: return strings.playlistErrOffline();
    case PlaylistsError::validation: return strings.playlistErrCheckFields();
    case PlaylistsError::locked: return strings.playlistManagedByResellerHint();
    case PlaylistsError::playlistNotFound: return strings.playlistErrNotFound();
    case PlaylistsError::limitReached: return strings.playlistLimitReached(max);
    // Errors without a case of their own read as a server error, so a new enum value lands here
    // silently.
    default: return strings.playlistErrServer();
  }
}

QString draftErrorText(const AppLocalizations& strings, DraftError error, const QString& duplicateName) {
  switch (error) {
    case DraftError::required: return strings.playlistErrRequired();
    case DraftError::nameLength: return strings.playlistErrName();
    case DraftError::invalidUrl: return strings.playlistErrUrl();
    case DraftError::duplicate: return strings.playlistErrDuplicate(duplicateName);
    case DraftError::nameTaken: return strings.playlistErrNameTaken();
  }
  // Reached only by a value outside the cases above; it reads as a missing required field.
  return strings.playlistErrRequired();
}

}  // namespace ombrix::playlist_policy
