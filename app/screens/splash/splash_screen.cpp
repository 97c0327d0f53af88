#include "screens/splash/splash_screen.h"

#include "l10n/localization_bridge.h"
#include "main/app_services.h"
#include "platform/async_event.h"
#include "platform/log.h"
#include "platform/startup_tasks.h"
#include "platform/timer.h"
#include "providers/app_provider.h"
#include "screens/screen_registry.h"
#include "services/branding/branding_service.h"
#include "ui/engine/ui_engine.h"
#include "ui/kit/page_transitions.h"
#include "utils/app_version_label.h"
#include "widgets/home/brand_images.h"
#include "widgets/home/home_startup.h"

namespace ombrix {

SplashScreen::SplashScreen(Ports ports, QObject* parent)
    : ui::ViewModel(QStringLiteral("splash"), parent), _ports(std::move(ports)) {}

SplashScreen::~SplashScreen() = default;

QString SplashScreen::version() const { return appVersionLabel(); }

platform::Task<void> SplashScreen::boot() {
  if (_booting) co_return;
  _booting = true;
  // Nothing awaits the boot: a quit while it waits on the init or the minimum time leaves its
  // frame to the exit drain, which lets it end.
  const StartupTaskToken token;
  const QPointer<SplashScreen> self(this);
  // The minimum time runs beside the init; the timer has no context so the wait always ends.
  auto minimum = std::make_shared<AsyncEvent>();
  platform::Timer::singleShot(kMinimumMs, nullptr, [minimum] { minimum->set(); });
  HomeStartup::clearInitError();
  try {
    if (_ports.init) {
      auto init = _ports.init();
      co_await init;
    }
  } catch (const std::exception& e) {
    // Home shows it with Retry; the splash goes on regardless.
    const QString text = QString::fromUtf8(e.what());
    platform::logLine("Splash", QStringLiteral("init failed: %1").arg(text), platform::LogLevel::Warning);
    HomeStartup::setInitError(text.isEmpty() ? QStringLiteral("init failed") : text);
  } catch (...) {
    HomeStartup::setInitError(QStringLiteral("init failed"));
  }
  auto waiting = minimum->wait();
  co_await waiting;
  if (!self || self->_cancelled) co_return;
  if (_ports.startupSync) _ports.startupSync();
  _done = true;
  emit doneChanged();
  if (_ports.openHome) _ports.openHome();
}

namespace {
platform::Task<void> noInit() { co_return; }
}  // namespace

SplashScreen* SplashScreen::open(AppServices& app, ui::UiEngine& engine, std::function<void()> startupSync) {
  const QPointer<AppServices> a(&app);
  ui::UiEngine* e = &engine;
  Ports ports;
  ports.init = [a]() -> platform::Task<void> { return a ? a->provider().init() : noInit(); };
  ports.startupSync = std::move(startupSync);
  ports.storeName = [] { return BrandingService::instance().storeName(); };
  ports.logoUrl = [] {
    const BrandingService& b = BrandingService::instance();
    return brandImageUrl(b.logoFile(), b.brandingDir());
  };
  ports.splashUrl = [] {
    const BrandingService& b = BrandingService::instance();
    return brandImageUrl(b.splashFile(), b.brandingDir());
  };
  auto* splash = new SplashScreen(std::move(ports));
  auto route = kit::fadeSlideRoute(QStringLiteral("splash"), QUrl(QString::fromLatin1(kViewUrl)), splash);
  splash->setParent(route.get());
  splash->focusNode().setParent(&route->focusScope());
  // The splash leaves the stack so that home becomes the bottom route.
  route->setClosesToRoot(true);
  route->setPopGuard([] { return false; });
  ui::Route* raw = route.get();
  const QPointer<SplashScreen> s(splash);
  // Home takes the splash's place once the splash is on top (a dialog above it, such as the
  // PIN prompt, closes first).
  auto handOver = std::make_shared<std::function<void()>>();
  const std::weak_ptr<std::function<void()>> again = handOver;  // owned by the splash's ports
  *handOver = [e, a, raw, s, again] {
    if (!s) return;
    ui::Navigator& nav = e->navigator();
    if (nav.currentRoute() != raw) {
      QObject::connect(raw, &ui::Route::currentChanged, s.data(), [s, raw, again] {
        if (!s || !raw->isCurrent()) return;
        QObject::disconnect(raw, &ui::Route::currentChanged, s.data(), nullptr);
        if (const auto step = again.lock()) (*step)();
      });
      return;
    }
    nav.pop();
    screens::openScreen(QStringLiteral("home"), screens::ScreenContext{e, a.data(), {}});
  };
  splash->_ports.openHome = [handOver] { (*handOver)(); };
  QObject::connect(&BrandingService::instance(), &BrandingService::changed, splash, &SplashScreen::brandingChanged);
  auto pushing = engine.navigator().push(std::move(route));
  Q_UNUSED(pushing)
  splash->requestFocus();
  // Boots after the next frame (one turn of the loop when no window is on screen).
  engine.frames().addPostFrameCallback([s](qint64) {
    if (!s) return;
    auto booting = s->boot();  // goes on by itself
    Q_UNUSED(booting)
  });
  engine.frames().scheduleFrame();
  return splash;
}

}  // namespace ombrix
