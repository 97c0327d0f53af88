#pragma once
// Whether the catalogue's live channels are still on their way, for screens that wait on them.
namespace ombrix {
class AppProvider;
}

namespace ombrix::widgets {

// The provider link restoring, a playlist loading with nothing yet, or the live section loading.
bool liveChannelsRestoring(AppProvider& provider);

}  // namespace ombrix::widgets
