/*
 * Shows a step-by-step connection check with its verdict and lets the user run it again. open()
 * hands the screen to a route that owns it and arranges the first start(); each start() creates a
 * fresh check, which runFlow() awaits. Progress lands in _steps and the final result in _report,
 * and the getters derive texts, icons and tones from these two on each read. _check identifies the
 * current run, so whatever arrives from an earlier one is dropped.
 */
#include "screens/playlists/connection_check_screen.h"

#include <QGuiApplication>
#include <cstdlib>

#include "screens/playlists/screen_route.h"
#include "ui/engine/frame_scheduler.h"
#include "ui/kit/dpad_direction.h"
#include "widgets/playlists/playlists_style.h"

namespace ombrix::screens {

using conncheck::CheckState;
using conncheck::CheckStep;
using conncheck::ConnectionVerdict;
using conncheck::ErrorKind;

namespace connection_texts {

// The switches in this namespace have no default label, so a compiler that warns about unhandled
// enum values points out a newly added one. The return after each switch catches values outside
// the enum.
QString step(const AppLocalizations& s, CheckStep step) {
  switch (step) {
    case CheckStep::internet: return s.connStepInternet();
    case CheckStep::clock: return s.connStepClock();
    case CheckStep::dns: return s.connStepDns();
    case CheckStep::tcp4: return s.connStepTcp4();
    case CheckStep::tcp6: return s.connStepTcp6();
    case CheckStep::tls: return s.connStepTls();
    case CheckStep::api: return s.connStepApi();
  }
  return {};
}

QString state(const AppLocalizations& s, CheckState state) {
  switch (state) {
    case CheckState::pending: return s.connStateWaiting();
    case CheckState::running: return s.connStateRunning();
    case CheckState::pass: return s.connStatePass();
    case CheckState::fail: return s.connStateFail();
    case CheckState::skipped: return s.connStateSkipped();
  }
  return {};
}

QString error(const AppLocalizations& s, ErrorKind kind) {
  switch (kind) {
    case ErrorKind::timeout: return s.connErrTimeout();
    case ErrorKind::unreachable: return s.connErrUnreachable();
    case ErrorKind::refused: return s.connErrRefused();
    case ErrorKind::dns: return s.connErrDns();
    case ErrorKind::certificate: return s.connErrCertificate();
    case ErrorKind::hostname: return s.connErrHostname();
    case ErrorKind::handshake: return s.connErrHandshake();
    // A step that failed without a recorded kind still gets a text, the same one as for other
    // errors.
    case ErrorKind::none:
    case ErrorKind::other: return s.connErrOther();
  }
  return s.connErrOther();
}

QString detail(const AppLocalizations& s, const conncheck::StepResult& r) {
  switch (r.state) {
    case CheckState::pending: return {};
    case CheckState::running: return s.connStateRunning();
    // A passed step shows how long it took in milliseconds; the clock step shows the plain pass
    // text instead.
    case CheckState::pass: return r.step == CheckStep::clock ? s.connStatePass() : s.connMs(r.ms);
    case CheckState::fail:
      // The sign is dropped, so a skew of -7 and one of 7 both read as 7 minutes off. A clock step
      // that failed without a measured skew falls through to the general error text.
      if (r.step == CheckStep::clock && r.skewMinutes) return s.connClockOff(std::abs(*r.skewMinutes));
      return error(s, r.error);
    case CheckState::skipped: return s.connStateSkipped();
  }
  return {};
}

QString verdict(const AppLocalizations& s, ConnectionVerdict v) {
  switch (v) {
    case ConnectionVerdict::allOk: return s.connVerdictAllOk();
    case ConnectionVerdict::noInternet: return s.connVerdictNoInternet();
    case ConnectionVerdict::clockWrong: return s.connVerdictClock();
    case ConnectionVerdict::dnsFails: return s.connVerdictDns();
    case ConnectionVerdict::ipv6Broken: return s.connVerdictIpv6();
    case ConnectionVerdict::tcpBlocked: return s.connVerdictTcp();
    case ConnectionVerdict::tlsProblem: return s.connVerdictTls();
    case ConnectionVerdict::serverError: return s.connVerdictServer();
    case ConnectionVerdict::unknown: return s.connVerdictUnknown();
    case ConnectionVerdict::serverSilent: return s.connVerdictServerSilent();
  }
  return s.connVerdictUnknown();
}

// Falls back to the same unknown case as verdict(), so headline and advice still match for a value
// outside the enum.
QString action(const AppLocalizations& s, ConnectionVerdict v) {
  switch (v) {
    case ConnectionVerdict::allOk: return s.connActionAllOk();
    case ConnectionVerdict::noInternet: return s.connActionNoInternet();
    case ConnectionVerdict::clockWrong: return s.connActionClock();
    case ConnectionVerdict::dnsFails: return s.connActionDns();
    case ConnectionVerdict::ipv6Broken: return s.connActionIpv6();
    case ConnectionVerdict::tcpBlocked: return s.connActionTcp();
    case ConnectionVerdict::tlsProblem: return s.connActionTls();
    case ConnectionVerdict::serverError: return s.connActionServer();
    case ConnectionVerdict::unknown: return s.connActionUnknown();
    case ConnectionVerdict::serverSilent: return s.connActionServerSilent();
  }
  return s.connActionUnknown();
}

}  // namespace connection_texts

namespace {

QString stateIcon(CheckState state) {
  switch (state) {
    case CheckState::pending: return QStringLiteral("radio_button_unchecked");
    case CheckState::running: return QStringLiteral("more_horiz");
    case CheckState::pass: return QStringLiteral("check_circle");
    case CheckState::fail: return QStringLiteral("cancel");
    case CheckState::skipped: return QStringLiteral("remove_circle_outline");
  }
  return {};
}

// serverError and serverSilent share one icon, so only the texts tell them apart.
QString verdictIconOf(ConnectionVerdict v) {
  switch (v) {
    case ConnectionVerdict::allOk: return QStringLiteral("check_circle");
    case ConnectionVerdict::noInternet: return QStringLiteral("wifi_off");
    case ConnectionVerdict::clockWrong: return QStringLiteral("schedule");
    case ConnectionVerdict::dnsFails: return QStringLiteral("dns");
    case ConnectionVerdict::ipv6Broken: return QStringLiteral("settings_ethernet");
    case ConnectionVerdict::tcpBlocked: return QStringLiteral("block");
    case ConnectionVerdict::tlsProblem: return QStringLiteral("no_encryption");
    case ConnectionVerdict::serverError: return QStringLiteral("cloud_off");
    case ConnectionVerdict::unknown: return QStringLiteral("help_outline");
    case ConnectionVerdict::serverSilent: return QStringLiteral("cloud_off");
  }
  return QStringLiteral("help_outline");
}

}  // namespace

ConnectionCheckScreen::ConnectionCheckScreen(ConnectionCheckDeps deps, QObject* parent)
    : ui::ViewModel(QStringLiteral("connection-check"), parent, /*isScope=*/true),
      _deps(std::move(deps)),
      _back(std::make_unique<kit::TovraBackChipModel>()),
      _run(std::make_unique<widgets::CinemaButtonModel>(QStringLiteral("conn-run"), QString())) {
  // Filled in here so that start() can call the factory without testing it.
  if (!_deps.makeCheck) _deps.makeCheck = [] { return std::make_shared<conncheck::ConnectionCheck>(); };
  _back->attachTo(focusNode());
  _run->focus().attachTo(focusNode());
  // focusId() is worked out from both controls, so a focus change on either one has to announce
  // it.
  connect(_back.get(), &kit::TvFocusable::focusedChanged, this, &ConnectionCheckScreen::focusIdChanged);
  connect(&_run->focus(), &kit::TvFocusable::focusedChanged, this, &ConnectionCheckScreen::focusIdChanged);
  connect(_back.get(), &kit::TovraBackChipModel::activated, this, [this] {
    // maybePop() is asked of the navigator, not of this route, so isCurrent() keeps the chip from
    // closing another route lying on top.
    if (_route && _route->isCurrent() && _route->navigator()) _route->navigator()->maybePop();
  });
  connect(_run.get(), &widgets::CinemaButtonModel::triggered, this, [this] { start(); });
  resetSteps();
  // The button was created with an empty label and gets its text and look here.
  syncRunButton();
}

ConnectionCheckScreen::~ConnectionCheckScreen() {
  // runFlow() holds its own reference to the check, so a run still going would otherwise carry on
  // after the screen is gone.
  if (_check) _check->cancel();
}

QUrl ConnectionCheckScreen::viewUrl() {
  return QUrl(QStringLiteral("qrc:/screens/playlists/qml/ConnectionCheckScreen.qml"));
}

QString ConnectionCheckScreen::stepKey(CheckStep step) { return QStringLiteral("conn-step-") + conncheck::checkStepName(step); }

// Returns null, with nothing built, when the navigator or the focus manager is missing. The
// returned pointer does not own the screen: the route does, and the pointer dies with it.
ConnectionCheckScreen* ConnectionCheckScreen::open(ConnectionCheckDeps deps) {
  ui::Navigator* navigator = deps.dialogs.navigator;
  if (!navigator || !deps.dialogs.focus) return nullptr;
  ui::FocusManager& focus = *deps.dialogs.focus;
  ui::FrameScheduler* frames = deps.dialogs.frames;
  // deps is moved from here on, so the navigator, focus manager and frame scheduler had to be read
  // out above.
  auto owned = std::make_unique<ConnectionCheckScreen>(std::move(deps));
  ConnectionCheckScreen* screen = owned.get();
  auto route = OwningPageRoute::snap(QStringLiteral("connection_check"), viewUrl(), std::move(owned));
  // Set before the push, because both the handler below and start() consult the route.
  screen->_route = route.get();
  route->setClosesToRoot(true);
  screen->focusNode().setParent(&route->focusScope());
  screen->_backHandler = std::make_unique<kit::TvRouteBackHandler>(*route, focus);
  // Leaving the screen stops the check at once (the route goes a turn later).
  QObject::connect(route.get(), &ui::Route::currentChanged, screen, [screen] {
    // Being covered is not enough to stop the check: as long as the route is active, the run goes
    // on.
    if (screen->_route && !screen->_route->isActive() && screen->_check) {
      screen->_check->cancel();
      // Dropping the check makes runFlow() fail its identity test and leave without touching the
      // screen, so _running has to be cleared here.
      screen->_check.reset();
      screen->_running = false;
    }
  });
  // Not awaited: a QCoro task starts at once and goes on after its handle is dropped, so open()
  // returns without waiting for the route to close.
  QCoro::Task<QVariant> pushed = navigator->push(std::move(route));
  Q_UNUSED(pushed)
  screen->_run->focus().requestFocus();
  // The check starts by itself once the screen has been drawn.
  const QPointer<ConnectionCheckScreen> self(screen);
  if (frames) {
    frames->addPostFrameCallback([self](qint64) {
      if (self) self->start();
    });
    // Requests a frame so that the callback does not depend on something else causing one.
    frames->scheduleFrame();
  } else {
    // Without a scheduler the start is queued to the event loop, so it still runs after open() has
    // returned. The guarded pointer covers a screen destroyed in between.
    QMetaObject::invokeMethod(screen, [self] {
      if (self) self->start();
    }, Qt::QueuedConnection);
  }
  return screen;
}

QVariantMap ConnectionCheckScreen::metricsFor(double width, double height) const {
  return widgets::PlaylistsMetrics::of(QSizeF(width, height)).toVariantMap();
}

QVariantMap ConnectionCheckScreen::texts() const {
  const AppLocalizations s = _deps.strings();
  return {
      {QStringLiteral("title"), s.connCheckTitle()},
      {QStringLiteral("hint"), s.connCheckHint()},
      {QStringLiteral("back"), s.settingsBack()},
      {QStringLiteral("reportCode"), s.connReportCode()},
  };
}

// Replaces the results of an earlier run with one default entry per step, so the view has its full
// set of rows before any progress arrives.
void ConnectionCheckScreen::resetSteps() {
  _steps.clear();
  for (const CheckStep step : conncheck::kAllCheckSteps) {
    conncheck::StepResult r;
    r.step = step;
    _steps[step] = r;
  }
}

QVariantList ConnectionCheckScreen::steps() const {
  const AppLocalizations s = _deps.strings();
  QVariantList list;
  // Walks the fixed step list rather than the map, so the number and order of rows hold even if a
  // progress update lacks a step; such a step shows a default result.
  for (const CheckStep step : conncheck::kAllCheckSteps) {
    conncheck::StepResult r;
    r.step = step;
    if (const auto it = _steps.find(step); it != _steps.end()) r = it->second;
    list << QVariantMap{
        {QStringLiteral("key"), stepKey(step)},
        {QStringLiteral("name"), connection_texts::step(s, step)},
        {QStringLiteral("state"), conncheck::checkStateName(r.state)},
        {QStringLiteral("stateText"), connection_texts::state(s, r.state)},
        {QStringLiteral("detail"), connection_texts::detail(s, r)},
        {QStringLiteral("failed"), r.state == CheckState::fail},
        {QStringLiteral("icon"), stateIcon(r.state)},
    };
  }
  return list;
}

QStringList ConnectionCheckScreen::segments() const {
  QStringList fills;
  for (const CheckStep step : conncheck::kAllCheckSteps) {
    const auto it = _steps.find(step);
    const CheckState state = it == _steps.end() ? CheckState::pending : it->second.state;
    // Failed and skipped steps count as done because the segments show progress, not success:
    // pass, fail, running gives "done", "done", "running".
    if (state == CheckState::pass || state == CheckState::fail || state == CheckState::skipped) fills << QStringLiteral("done");
    else if (state == CheckState::running) fills << QStringLiteral("running");
    else fills << QStringLiteral("pending");
  }
  return fills;
}

// Green and amber each belong to a single verdict; any other one, including one added later, comes
// out red.
QString ConnectionCheckScreen::verdictTone() const {
  if (!_report) return QStringLiteral("checking");
  if (_report->verdict == ConnectionVerdict::allOk) return QStringLiteral("green");
  if (_report->verdict == ConnectionVerdict::unknown) return QStringLiteral("amber");
  return QStringLiteral("red");
}

// Title, action, icon and tone all hang on _report, which start() clears, so the old verdict
// disappears as soon as a new run begins.
QString ConnectionCheckScreen::verdictTitle() const {
  const AppLocalizations s = _deps.strings();
  return _report ? connection_texts::verdict(s, _report->verdict) : s.connStateRunning();
}

QString ConnectionCheckScreen::verdictAction() const {
  return _report ? connection_texts::action(_deps.strings(), _report->verdict) : QString();
}

QString ConnectionCheckScreen::verdictIcon() const {
  return _report ? verdictIconOf(_report->verdict) : QStringLiteral("more_horiz");
}

QString ConnectionCheckScreen::focusId() const {
  if (_back->focused()) return QStringLiteral("back");
  if (_run->focus().focused()) return QStringLiteral("run");
  return {};
}

// The button model does not watch _running, so start() and runFlow() call this after changing it.
void ConnectionCheckScreen::syncRunButton() {
  const AppLocalizations s = _deps.strings();
  _run->setEnabled(!_running);
  _run->setTone(_running ? QStringLiteral("card") : QStringLiteral("accent"));
  _run->setPrimary(!_running);
  _run->setIcon(_running ? QStringLiteral("more_horiz") : QStringLiteral("refresh"));
  _run->setLabel(_running ? s.connStateRunning() : s.connRunAgain());
}

void ConnectionCheckScreen::start() {
  // Turns away a second start during a run, and also the delayed start from open() when the user
  // has already left the screen.
  if (_running || (_route && !_route->isActive())) return;
  std::shared_ptr<conncheck::ConnectionCheck> check = _deps.makeCheck();
  // _check still points to the last run's check after that run has finished. Once it is replaced,
  // a late callback from the old check fails the identity test in runFlow().
  if (_check) _check->cancel();
  _check = check;
  _running = true;
  _report.reset();
  resetSteps();
  syncRunButton();
  // Announces the cleared state first, because runFlow() begins executing at once and may report
  // progress before start() returns.
  emit changed();
  QCoro::Task<void> running = runFlow(QPointer<ConnectionCheckScreen>(this), check);
  Q_UNUSED(running)
}

// Both parameters are held in the coroutine frame: the shared pointer keeps the check alive until
// the run ends, even if the screen lets go of it, and the guarded pointer reveals whether the
// screen still exists.
platform::Task<void> ConnectionCheckScreen::runFlow(QPointer<ConnectionCheckScreen> self,
                                                    std::shared_ptr<conncheck::ConnectionCheck> check) {
  // A plain pointer for the callback, since a shared one stored inside the check could keep the
  // check alive through itself. The check parameter keeps it valid during the run.
  const conncheck::ConnectionCheck* current = check.get();
  std::optional<conncheck::ConnectionReport> report;
  try {
    QCoro::Task<conncheck::ConnectionReport> run = check->run([self, current](const conncheck::StepMap& steps) {
      // The order matters: self must be tested before it is dereferenced. Updates from a replaced
      // or cancelled check are ignored, so they cannot overwrite the rows of a newer run.
      if (!self || self->_check.get() != current || current->isCancelled()) return;
      self->_steps = steps;
      emit self->changed();
    });
    report = co_await run;
  } catch (...) {
    report.reset();
  }
  // During the wait the screen may have been destroyed, closed or given a newer check. In the last
  // case _running belongs to that newer run and must not be cleared here.
  if (!self || self->_check != check) co_return;
  self->_running = false;
  if (report && !check->isCancelled()) {
    // The steps are copied before the report is moved; the other way round they would be read from
    // a moved-from object.
    self->_steps = report->steps;
    self->_report = std::move(report);
  }
  self->syncRunButton();
  emit self->changed();
}

ui::KeyResult ConnectionCheckScreen::handleKey(const ui::KeyEvent& event) {
  // Only releases are turned away, so a held key that repeats is handled like a press.
  if (event.isUp()) return ui::KeyResult::Ignored;
  const int step = kit::DpadHorizontal::step(event.logical, QGuiApplication::layoutDirection());
  // The layout direction has gone into the sign of step, so the physical side of the key is not
  // tested here. Up or a backward step goes to the back chip, down or a forward step to the run
  // button. The key counts as handled even if the target already has the focus.
  if (event.logical == ui::keys::ArrowUp || step < 0) {
    _back->requestFocus();
    return ui::KeyResult::Handled;
  }
  if (event.logical == ui::keys::ArrowDown || step > 0) {
    _run->focus().requestFocus();
    return ui::KeyResult::Handled;
  }
  return ui::KeyResult::Ignored;
}

}  // namespace ombrix::screens
