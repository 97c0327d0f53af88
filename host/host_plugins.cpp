/*
 * Holds the host's list of start-up pieces, each a key with a function that sets it up, and runs
 * them in list order. A piece that fails is logged and the next one still runs, so the caller
 * learns from the returned keys which ones succeeded.
 */
#include "host_plugins.h"

#include "platform/log.h"
#include "player/mpv_engine.h"
#include "player/mpv_video_item.h"
#include "services/crash/crash_reporter.h"
#include "services/crash/fatal_handlers.h"
#include "ui/engine/ui_engine.h"
#include "url_launcher.h"

#include <QQmlEngine>

namespace ombrix::host {

std::vector<HostPlugin> hostPlugins() {
  return {
      {QStringLiteral("crash_reporting"),
       [](ui::UiEngine&) {
         // Success is judged by asking FatalHandlers afterwards, not by this call.
         CrashReporter::instance().installHandlers();
         return FatalHandlers::installed();
       }},
      {QStringLiteral("mpv_video_output"), [](ui::UiEngine&) { return player::MpvEngine::initLibrary(); }},
      {QStringLiteral("mpv_video"),
       [](ui::UiEngine&) {
         // The types register once per process; a second registration would shadow them.
         if (qmlTypeId("Ombrix.Player", 1, 0, "MpvVideoItem") < 0) player::registerPlayerQmlTypes();
         // Looked up again, so the answer reflects whether the type is really known to QML.
         return qmlTypeId("Ombrix.Player", 1, 0, "MpvVideoItem") >= 0;
       }},
      {QStringLiteral("url_launcher"), [](ui::UiEngine&) { return HostUrlLauncher::instance().install(); }},
  };
}

QStringList registerPlugins(ui::UiEngine& engine, const std::vector<HostPlugin>& plugins) {
  QStringList registered;
  for (const HostPlugin& plugin : plugins) {
    bool ok = false;
    try {
      // An entry with an empty function counts as not registered.
      ok = plugin.registerWith && plugin.registerWith(engine);
    } catch (const std::exception& e) {
      // ok is still false here, so the general warning below follows this one with the reason.
      platform::logLine("Host", QStringLiteral("plugin %1 failed: %2").arg(plugin.registrarKey, QString::fromUtf8(e.what())),
                        platform::LogLevel::Warning);
    }
    if (ok) {
      registered << plugin.registrarKey;
      platform::logLine("Host", QStringLiteral("plugin registered: %1").arg(plugin.registrarKey));
    } else {
      platform::logLine("Host", QStringLiteral("plugin not registered: %1").arg(plugin.registrarKey),
                        platform::LogLevel::Warning);
    }
  }
  return registered;
}

}  // namespace ombrix::host
