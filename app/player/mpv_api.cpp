/*
 * One list of names is included twice, first to define a null pointer for each libmpv function,
 * then to fill it through dlsym, and load() runs that second pass once.
 */
#include "player/mpv_api.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/log.h"

namespace ombrix::player::mpvapi {

// The global name stands only inside decltype, so the header gives the type and nothing links to
// libmpv.
#define OMBRIX_MPV_ENTRY(name) decltype(&::name) name = nullptr;
#include "player/mpv_api_entries.inc"
#undef OMBRIX_MPV_ENTRY

namespace {

bool resolveAll(void* lib) {
  bool all = true;
#define OMBRIX_MPV_ENTRY(name)                                         \
  name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name));       \
  all = all && name != nullptr;
#include "player/mpv_api_entries.inc"
#undef OMBRIX_MPV_ENTRY
  return all;
}

}  // namespace

bool load() {
  static std::once_flag once;
  static bool loaded = false;
  // Threads arriving meanwhile wait here; a failure is kept too, so later calls return false
  // without another try.
  std::call_once(once, [] {
    void* lib = nullptr;
    for (const char* name : {"libmpv.so.2", "libmpv.so.1", "libmpv.so"}) {
      lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (lib) break;
    }
    if (!lib) {
      // Describes the last name tried, libmpv.so, not the earlier ones.
      const char* why = dlerror();
      platform::logLine("Mpv", QStringLiteral("libmpv could not be opened: ") + QString::fromUtf8(why ? why : "not found"),
                        platform::LogLevel::Warning);
      return;
    }
    // Kept open for the life of the process: the engine thread may use it until exit.
    loaded = resolveAll(lib);
    if (!loaded) platform::logLine("Mpv", QStringLiteral("libmpv lacks an entry point the player needs"), platform::LogLevel::Warning);
  });
  return loaded;
}

}  // namespace ombrix::player::mpvapi
