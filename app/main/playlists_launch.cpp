// Openers of the playlists and connection-check screens in the running program.
#include <QPointer>

#include "main/app_services.h"
#include "main/playlists_manage_state.h"
#include "main/screen_openers.h"
#include "providers/app_provider.h"
#include "screens/playlists/connection_check_screen.h"
#include "screens/playlists/playlists_screen.h"
#include "screens/screen_registry.h"
#include "ui/engine/ui_engine.h"

namespace ombrix::screens {

namespace {

// Holds plain addresses of the engine's parts, so the engine must outlive the dialogs that use
// this host.
kit::DialogHost dialogHostOf(ui::UiEngine& engine) {
  return kit::DialogHost{&engine.navigator(), &engine.focus(), &engine.frames(), &engine.metrics()};
}

// The provider is asked on each call, so a screen reads the strings it has at that moment. The
// guarded pointer covers a screen that outlives the provider: it then gets the English texts.
std::function<AppLocalizations()> stringsOf(AppProvider* provider) {
  const QPointer<AppProvider> p(provider);
  return [p] { return p ? p->strings() : AppLocalizations::forLanguageCode(QStringLiteral("en")); };
}

}  // namespace

namespace {
void registerPlaylistsScreen() {
  registerScreen(QStringLiteral("playlists"), [](const ScreenContext& context) {
    // The deps below dereference both pointers, so without either one the request ends with no
    // screen opened.
    if (!context.engine || !context.app) return;
    PlaylistsScreenDeps deps;
    deps.provider = &context.app->provider();
    deps.host = &context.app->playlistsManage().host();
    deps.strings = stringsOf(deps.provider);
    deps.dialogs = dialogHostOf(*context.engine);
    deps.appStatus = context.app->statusObject();
    PlaylistsScreen::open(std::move(deps));
  });
}

void registerConnectionCheckScreen() {
  registerScreen(QStringLiteral("connection_check"), [](const ScreenContext& context) {
    if (!context.engine) return;
    ConnectionCheckDeps deps;
    // Only the engine is required here. Without an application the screen still opens, with
    // English texts and a null status object, where the playlists screen would not open.
    deps.strings = context.app ? stringsOf(&context.app->provider())
                               : std::function<AppLocalizations()>([] { return AppLocalizations::forLanguageCode(QStringLiteral("en")); });
    deps.dialogs = dialogHostOf(*context.engine);
    deps.appStatus = context.app ? context.app->statusObject() : nullptr;
    ConnectionCheckScreen::open(std::move(deps));
  });
}

}  // namespace

void registerPlaylistsScreens() {
  registerPlaylistsScreen();
  registerConnectionCheckScreen();
}

}  // namespace ombrix::screens
