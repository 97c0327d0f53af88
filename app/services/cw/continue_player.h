#pragma once
// The one way the resume rail, the continue-watching screen and the library start a
// continue-watching row: the parental gate, the resolver's answer, a short message when the
// row cannot play (by localisation key), the stored row moved onto the resolved channel, and
// the hand-over to the engine router. One open at a time per process.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "models/channel.h"
#include "platform/async.h"
#include "platform/json.h"
#include "services/cw/cw_resolver.h"

namespace ombrix {

enum class FavUnavailableReason { absent, otherVersion, similar };

class ContinuePlayer {
public:
  static constexpr int kFindingDelayMs = 700;
  // The caller's player: shows the standard player for a channel, completes when it closed.
  using OpenPlayer = std::function<platform::Task<void>(Channel)>;

  struct Stored {
    Channel channel;
    std::optional<platform::OJson> extras;
  };
  // What the player needs of the screens and services; the composition root fills it.
  struct Deps {
    std::function<platform::Task<bool>(Channel)> ensureAllowedEntry;
    std::function<platform::Task<bool>(Channel, bool trusted)> ensureAllowedResolved;
    std::function<bool(const Channel&)> isLegacyEpisode;
    std::function<bool()> pinSet;
    std::function<std::optional<Stored>(const QString& id)> storedEntry;
    std::function<platform::Task<bool>(Stored, Channel)> rehome;
    // Localisation keys: "cwFindingMessage", "cwResolveFailedMessage", "cwNeedsCatalogMessage",
    // "cwAmbiguousMessage", "favOtherVersionMessage", "favUnavailableMessage".
    std::function<void(const QString& key)> showMessage;
    std::function<void()> hideMessage;
    // The engine router: starts playing the channel in the calling screen's context with the
    // caller's player and returns at once (the playback goes on without the open). None:
    // the caller's player is started directly.
    std::function<void(QObject* context, Channel, OpenPlayer)> route;
    std::shared_ptr<CwResolver> resolver;  // none: no application state
  };

  explicit ContinuePlayer(Deps deps) : _deps(std::move(deps)) {}

  // Returns when the open was handed over or abandoned; never fails. context is the calling
  // screen (the open stops once it is gone); screenShown, when given, tells whether it is
  // still shown.
  platform::Task<void> open(QObject* context, Channel channel, OpenPlayer openPlayer,
                            std::function<bool()> screenShown = {});
  bool busy() const { return _busy; }

  static FavUnavailableReason reasonOf(const QString& unavailableId);

private:
  platform::Task<void> openSteps(QPointer<QObject> context, Channel channel, OpenPlayer openPlayer,
                                 std::function<bool()> shown);
  void handOver(QObject* context, const Channel& channel, const OpenPlayer& openPlayer);

  Deps _deps;
  bool _busy = false;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

}  // namespace ombrix
