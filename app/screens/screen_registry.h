#pragma once
// How one screen opens another without including it: each area registers its openers by name
// once at start-up (registerAppScreens in main/screen_openers.h), and a screen asks for a
// name. A name nobody registered opens nothing, so a menu can offer only what exists
// (canOpen) and never a dead route.
#include <QString>
#include <QVariantMap>

#include <functional>

namespace ombrix {
class AppServices;
namespace ui {
class Route;
class UiEngine;
}

namespace screens {

struct ScreenContext {
  ui::UiEngine* engine = nullptr;  // navigator, focus tree, frames
  AppServices* app = nullptr;      // the composition root (null in view tests)
  QVariantMap args;                // the opener's own arguments ("section", "channelId" …)
  // For a screen that is ready only later (My Library resolves first): how it goes on the
  // navigator once built. Unset: pushed. A phone section page hands its own place over.
  std::function<void(const std::function<ui::Route*()>& push)> place;
};

using ScreenOpener = std::function<void(const ScreenContext&)>;

// Names in use: "home", "library", "continue", "search", "browser", "guide", "catchup",
// "playlists", "settings", "connection_check", "cloud_sync", "support".
void registerScreen(const QString& name, ScreenOpener opener);
bool canOpen(const QString& name);
// False when nothing is registered under the name.
bool openScreen(const QString& name, const ScreenContext& context);
// Tests start from an empty table.
void clearScreensForTests();

}  // namespace screens
}  // namespace ombrix
