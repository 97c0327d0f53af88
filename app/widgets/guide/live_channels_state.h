#pragma once
// Whether the catalogue's live channels are still on their way, for screens that wait on them.
namespace ombrix::widgets {

// What the application state says of the channels' source: its provider link restoring, or
// a playlist loading with nothing loaded yet.
struct LiveSourceState {
  bool linkRestoring = false;
  bool loadingWithoutData = false;
};

// The source still coming (see LiveSourceState), or the live section loading.
bool liveChannelsRestoring(const LiveSourceState& source);

}  // namespace ombrix::widgets
