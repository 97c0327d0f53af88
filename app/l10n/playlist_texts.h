#pragma once
// The playlists screens' sentences for a backend error and a form field's error.
#include <QString>

#include "models/playlists_error.h"
#include "utils/playlist_policy.h"

namespace ombrix {

class AppLocalizations;

namespace playlist_policy {

QString playlistErrorText(const AppLocalizations& strings, PlaylistsError error, int max);
QString draftErrorText(const AppLocalizations& strings, DraftError error, const QString& duplicateName = {});

}  // namespace playlist_policy
}  // namespace ombrix
