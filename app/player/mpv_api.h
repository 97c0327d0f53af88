#pragma once
// libmpv's entry points, resolved when the engine is first needed rather than linked: the
// library and its two hundred dependencies would otherwise load with every process that
// links the application (a tenth of a second and tens of MB before the first frame).
#include <mpv/client.h>
#include <mpv/render.h>

namespace ombrix::player::mpvapi {

// Opens the library once per process; true when it and every entry point below are there.
// Safe from any thread. Nothing below may be called before it answered true.
bool load();

#define OMBRIX_MPV_ENTRY(name) extern decltype(&::name) name;
#include "player/mpv_api_entries.inc"
#undef OMBRIX_MPV_ENTRY

}  // namespace ombrix::player::mpvapi
