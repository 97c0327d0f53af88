#pragma once
// Registers the openers of "playlists" and "connection_check" (the composition root's
// services and the UI engine come with each opening).
namespace ombrix::screens {
void registerPlaylistsScreens();
}
