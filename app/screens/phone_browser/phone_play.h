#pragma once
// How the phone browser turns a tapped item into playback or into the series screen. Both
// ask the parental guard first; playback then checks the stream address, carries a cloud
// row's watch history over to a movie, and opens the standard player through the engine
// router with the list to zap through. Steps run over ports so each refusal path can be
// driven without a screen; after every wait the page must still be shown.
#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include "models/channel.h"
#include "platform/async.h"

class QObject;

namespace ombrix {

class AppServices;
namespace ui {
class UiEngine;
}

struct PhonePlayPorts {
  // The guard's check of the item (its one PIN prompt); true when allowed.
  std::function<platform::Task<bool>(std::optional<QString> category, QString name)> ensureAllowed;
  // The page is still shown.
  std::function<bool()> shown;
  // A floating message: text key, icon, duration.
  std::function<void(const QString& key, const QString& icon, int ms)> snack;
  std::function<platform::Task<void>(Channel movie)> adoptByIdentity;
  // The engine router with the standard player; completes when the player closed.
  std::function<platform::Task<void>(Channel item, QList<Channel> zapList, int zapIndex)> openPlayer;
  // Pushes the series detail screen; completes when it closed.
  std::function<platform::Task<void>(Channel series)> openSeries;
};

enum class PhonePlayOutcome { refused, gone, invalidUrl, played, series };

struct PhonePlay {
  static platform::Task<PhonePlayOutcome> play(PhonePlayPorts ports, Channel item, QList<Channel> zapList = {},
                                               int zapIndex = 0);
  static platform::Task<PhonePlayOutcome> openSeries(PhonePlayPorts ports, Channel item);

  // The running program's ports; `view` is the page (its end stops a launch).
  static PhonePlayPorts appPorts(ui::UiEngine& engine, AppServices* app, QObject* view);
};

}  // namespace ombrix
