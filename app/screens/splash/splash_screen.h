#pragma once
// The first screen: the seller's splash image, or the logo, store name, version and a
// spinner on the branded background. It stays until the application state's init has
// finished and at least 900 ms have passed (both run side by side), then starts the start-up
// sync without waiting for it and replaces itself with home. A failed init still goes on to
// home, which shows the error with Retry: the splash never spins forever.
#include <QPointer>
#include <functional>
#include <memory>

#include "platform/async.h"
#include "ui/engine/view_model.h"

namespace ombrix {
class AppServices;
namespace ui {
class UiEngine;
}

class SplashScreen : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QString storeName READ storeName NOTIFY brandingChanged)
  Q_PROPERTY(QString logoUrl READ logoUrl NOTIFY brandingChanged)
  Q_PROPERTY(QString splashUrl READ splashUrl NOTIFY brandingChanged)
  Q_PROPERTY(QString version READ version CONSTANT)
  Q_PROPERTY(bool done READ done NOTIFY doneChanged)

public:
  static constexpr int kMinimumMs = 900;

  struct Ports {
    std::function<platform::Task<void>()> init;  // the application state's init
    std::function<void()> startupSync;           // started, not awaited
    std::function<void()> openHome;              // replaces the splash
    // Branding as drawn (files only from the branding directory; empty when absent).
    std::function<QString()> storeName;
    std::function<QString()> logoUrl;
    std::function<QString()> splashUrl;
  };

  explicit SplashScreen(Ports ports, QObject* parent = nullptr);
  ~SplashScreen() override;

  // Shows the splash as the first route of the engine's navigator and boots the app.
  static SplashScreen* open(AppServices& app, ui::UiEngine& engine, std::function<void()> startupSync);
  static inline const char* kViewUrl = "qrc:/screens/splash/qml/SplashScreen.qml";

  // Runs once (after the first frame in the running program).
  platform::Task<void> boot();
  // The splash was closed: neither the sync nor home follows.
  void cancel() { _cancelled = true; }

  QString storeName() const { return _ports.storeName ? _ports.storeName() : QString(); }
  QString logoUrl() const { return _ports.logoUrl ? _ports.logoUrl() : QString(); }
  QString splashUrl() const { return _ports.splashUrl ? _ports.splashUrl() : QString(); }
  QString version() const;
  bool done() const { return _done; }

signals:
  void brandingChanged();
  void doneChanged();

private:
  Ports _ports;
  bool _booting = false;
  bool _done = false;
  bool _cancelled = false;
};

}  // namespace ombrix
