#pragma once
// What the two native-player screens share: the ports they reach the program through (the
// bridge, the engine gate, the parental guard, storage, texts, lifecycle and frames; tests
// fill them with a fake native host and fakes), the hand-over of a controller's release to the
// engine gate's disposal chain, and the small key tests both screens use.
#include <QMetaType>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "l10n/app_localizations.h"
#include "media3/media3_done.h"
#include "utils/media3_fallback.h"
#include "media3/media3_vod_state.h"
#include "ui/engine/key_event.h"
#include "ui/engine/lifecycle.h"
#include "ui/engine/view_model.h"
#include "widgets/native_player/fit_policy.h"
#include "widgets/native_player/media3_status_card.h"

namespace ombrix {
class MethodChannelMedia3Bridge;
class ParentalGuard;
}  // namespace ombrix

namespace ombrix::ui {
class FrameScheduler;
}  // namespace ombrix::ui

namespace ombrix::nativeplayer {

struct NativeScreenPorts {
  MethodChannelMedia3Bridge* bridge = nullptr;  // the process-wide bridge when null
  std::function<bool()> wedged;                 // the standard engine gate's wedge flag when empty
  std::optional<bool> lowTier;                  // derived from the device when none
  ParentalGuard* guard = nullptr;               // the process-wide guard when null
  std::function<void(Channel)> recordWatch;     // the recently-watched list when empty
  std::shared_ptr<const Media3VodStore> vodStore;  // the storage service when null
  std::function<AppLocalizations()> localizations;  // English when empty
  ui::LifecycleTracker* lifecycle = nullptr;
  ui::FrameScheduler* frames = nullptr;
  // The controller's release, handed to the engine gate's disposal chain when empty.
  std::function<void(Media3Done released)> registerRelease;
  std::function<QString()> liveEnginePref;   // LiveEnginePrefs::current when empty
  std::function<bool(QString key)> pinnedMedia3;  // in LiveEnginePrefs' forced list when empty
  std::function<void()> closeApp;             // the engine-stuck card's close button
};

inline constexpr int kReleaseWaitMs = 4000;

// Registers a disposal step that waits for the release at most 4 s.
void handReleaseToGate(Media3Done released);

AppLocalizations textsOf(const NativeScreenPorts& ports);
// The closed-caption key, or C without Control, Meta or Alt.
bool isCaptionKey(const ui::KeyEvent& event);
QString fitModeLabel(FitMode mode, const AppLocalizations& t);

}  // namespace ombrix::nativeplayer

Q_DECLARE_METATYPE(ombrix::Media3ExitResult)

#include "ui/kit/page_transitions.h"

namespace ombrix::nativeplayer {

// A native player's page: owns its screen; Back never pops it directly (the screen's own rule
// decides, and it pops itself with its result). `onInactive` runs once it is popped.
class NativePlayerRoute final : public kit::PageRoute {
  Q_OBJECT
public:
  NativePlayerRoute(QString name, QUrl view, std::unique_ptr<ui::ViewModel> screen, std::function<void()> onBack,
                    std::function<void()> onInactive);
  ~NativePlayerRoute() override;

private:
  std::unique_ptr<ui::ViewModel> _screen;
};

}  // namespace ombrix::nativeplayer
