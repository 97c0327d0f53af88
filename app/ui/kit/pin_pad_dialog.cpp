/*
 * Runs the PIN pad dialog, which either checks an entered PIN with the parental service or has a
 * new one typed twice. Number keys, keypad keys and taps all end in enterDigit; the last digit
 * starts submit, which waits a frame and goes on to verifyStep or createStep. Success and
 * cancelling both go through finish, which pops the route with the result that show awaits. The
 * steps after a wait run on a pad that may be closing or gone, so they check for that first, and a
 * change of the blocking state is followed by refreshKeys.
 */
#include "ui/kit/pin_pad_dialog.h"

#include "platform/clock.h"
#include "platform/log.h"
#include "services/storage/parental_service.h"
#include "ui/engine/frame_scheduler.h"
#include "ui/engine/result_slot.h"
#include "ui/kit/motion_policy.h"
#include "ui/kit/tv_remote_keys.h"

#include <cmath>

namespace ombrix::kit {

namespace {

// Keypad order, row by row: 1 2 3 / 4 5 6 / 7 8 9 / back 0 cancel.
const char* const kPinKeyIds[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "back", "0", "cancel"};
// Must match kPinKeyIds: 4 rows of 3 are its 12 ids. moveFocus turns a row and column into an
// index into _keys with no further check.
constexpr int kPinCols = 3;
constexpr int kPinRows = 4;

// Reads a digit from the logical key first, then from the typed character, which covers layouts
// where the key itself is not a number key. Only the characters 0 to 9 count; other scripts'
// digits give nothing.
std::optional<QChar> pinDigitOf(const ui::KeyEvent& event) {
  if (event.logical >= Qt::Key_0 && event.logical <= Qt::Key_9) return QChar('0' + (event.logical - Qt::Key_0));
  if (event.character.size() == 1 && event.character[0] >= u'0' && event.character[0] <= u'9') {
    return event.character[0];
  }
  return std::nullopt;
}

}  // namespace

PinPadKey::PinPadKey(QString id, QString label)
    : TvFocusable(QStringLiteral("pin-key-") + id), _id(std::move(id)), _label(std::move(label)) {}

void PinPadKey::setEnabled(bool on) {
  if (on == _enabled) return;
  _enabled = on;
  emit enabledChanged();
}

PinPadModel::PinPadModel(DialogHost host, ParentalService& service, PinPadMode mode, QString reason,
                         AppLocalizations l10n)
    : ui::ViewModel(QStringLiteral("pin-pad"), nullptr, /*isScope=*/true),
      _host(host),
      _service(service),
      _mode(mode),
      _reason(std::move(reason)),
      _l10n(std::move(l10n)),
      _lockTimer(std::make_unique<platform::Timer>([this] { onLockTick(); })) {
  // The keys held as the pad opens: their key-ups belong to the press that opened it.
  if (_host.focus) {
    for (ui::LogicalKey k : _host.focus->pressedKeys().held()) _heldAtOpen.insert(k);
  }
  _openedAtMs = platform::Clock::monotonicMs();
  for (const char* raw : kPinKeyIds) {
    const QString id = QString::fromLatin1(raw);
    const QString label = id == "back" ? _l10n.backspace() : id == "cancel" ? _l10n.cancel() : id;
    auto key = std::make_unique<PinPadKey>(id, label);
    PinPadKey* k = key.get();
    // The raw pointer k is usable here because the pad owns the key whose handler this is.
    k->addKeyHandler([this, k](const ui::KeyEvent& event) {
      if (!tvIsActivateKey(event)) return ui::KeyResult::Ignored;
      // activates() has to run first, even for a disabled key, because it records the press. Were
      // enabled() tested first, a press made while the key was disabled would go unrecorded and
      // its release could then count as a new press. The event is handled either way and goes no
      // further.
      if (activates(event) && k->enabled()) runKey(k->id());
      return ui::KeyResult::Handled;
    });
    k->attachTo(focusNode());
    connect(k, &TvFocusable::focusedChanged, this, &PinPadModel::focusIdChanged);
    _keys.push_back(std::move(key));
  }
}

PinPadModel::~PinPadModel() = default;

QList<QObject*> PinPadModel::keyObjects() const {
  QList<QObject*> list;
  for (const auto& k : _keys) list << k.get();
  return list;
}

PinPadKey* PinPadModel::key(const QString& id) const {
  for (const auto& k : _keys) {
    if (k->id() == id) return k.get();
  }
  return nullptr;
}

QString PinPadModel::focusId() const {
  for (const auto& k : _keys) {
    if (k->focused()) return k->id();
  }
  return {};
}

QString PinPadModel::title() const {
  if (_mode == PinPadMode::verify) return _l10n.pinEnterToContinue();
  return _step == 0 ? _l10n.pinChoose() : _l10n.pinConfirm();
}

QString PinPadModel::message() const {
  // A lockout outranks the error text, so during the wait only the countdown is shown.
  if (_lockoutSeconds >= 1) return _l10n.pinTryAgainInSeconds(_lockoutSeconds);
  if (_error == PinPadError::mismatch) return _l10n.pinMismatch();
  if (_error == PinPadError::wrong) return _l10n.pinWrong();
  return {};
}

QString PinPadModel::errorName() const {
  switch (_error) {
    case PinPadError::none: return QStringLiteral("none");
    case PinPadError::wrong: return QStringLiteral("wrong");
    case PinPadError::mismatch: return QStringLiteral("mismatch");
  }
  return {};
}

void PinPadModel::attachRoute(ui::Route* route) { _route = route; }

void PinPadModel::start() {
  refreshKeys();
  // The middle key takes the first focus, the same key moveFocus starts from when none is focused.
  if (PinPadKey* five = key(QStringLiteral("5"))) five->requestFocus();
  if (_mode != PinPadMode::verify) return;
  // Opening during a lockout shows the countdown at once.
  if (const auto left = _service.lockoutRemaining()) startCountdown(*left);
}

void PinPadModel::refreshKeys() {
  // Cancel stays usable while input is blocked, so the user can leave during a check or a lockout;
  // only closing disables it.
  for (const auto& k : _keys) k->setEnabled(k->id() == "cancel" ? !_closing : !inputBlocked());
}

// Decides whether this event triggers the focused key, and updates the key records, so call it
// once per event. A press acts at once and its release does nothing. A release left over from a
// key held at opening is dropped once. A release whose press was not seen here counts as a press
// itself, but only once the pad has been open for kOpenGuardMs.
bool PinPadModel::activates(const ui::KeyEvent& event) {
  switch (event.kind) {
    case ui::KeyKind::Down:
      _keysDown.insert(event.logical);
      return true;
    case ui::KeyKind::Repeat:
      return false;
    case ui::KeyKind::Up:
      if (_keysDown.remove(event.logical)) return false;
      if (_heldAtOpen.remove(event.logical)) return false;
      return platform::Clock::monotonicMs() - _openedAtMs >= kOpenGuardMs;
  }
  return false;
}

void PinPadModel::runKey(const QString& id) {
  if (id == "back") {
    backspace();
  } else if (id == "cancel") {
    cancel();
  } else if (id.size() == 1) {
    enterDigit(id[0]);
  }
}

void PinPadModel::tapKey(const QString& id) {
  PinPadKey* k = key(id);
  if (!k) return;
  // A tap moves the focus even to a disabled key; only running the key depends on its state.
  k->requestFocus();
  if (k->enabled()) runKey(id);
}

void PinPadModel::enterDigit(QChar digit) {
  if (inputBlocked() || _digits.size() >= kDigits) return;
  _digits.append(digit);
  _error = PinPadError::none;
  const bool full = _digits.size() == kDigits;
  // Set before refreshKeys() and changed(), so both see the check under way. It is cleared when
  // the PIN is turned down or the first entry is stored; otherwise the pad closes with it still
  // set.
  if (full) _busy = true;
  refreshKeys();
  emit changed();
  // The returned task is dropped: a QCoro task starts at once and runs on without its handle, so
  // submit() itself has to watch whether the pad still exists.
  if (full) submit();
}

void PinPadModel::backspace() {
  if (inputBlocked() || _digits.isEmpty()) return;
  _digits.chop(1);
  _error = PinPadError::none;
  emit changed();
}

void PinPadModel::cancel() {
  // Cancelling a check reports false, while cancelling a new PIN reports an invalid variant, which
  // enterNew turns into no value.
  finish(_mode == PinPadMode::verify ? QVariant(false) : QVariant());
}

void PinPadModel::shake() {
  if (UiEnvironment::instance().calmUi()) return;
  ++_shakeCount;
  emit shakeRequested();
}

QCoro::Task<void> PinPadModel::nextFrame() {
  if (!_host.frames) co_return;
  // The callback holds the slot and not the pad, so a frame that comes after the pad is gone
  // touches none of its members.
  auto slot = std::make_shared<ui::ResultSlot<bool>>();
  _host.frames->addPostFrameCallback([slot](qint64) { slot->complete(true); });
  _host.frames->scheduleFrame();
  ui::ResultSlot<bool>::Awaiter frameDone(slot);
  co_await frameDone;
}

QCoro::Task<void> PinPadModel::submit() {
  const QPointer<PinPadModel> self(this);
  // Copied before the wait, so the PIN judged is the one entered whatever happens to _digits
  // meanwhile.
  const QString pin = _digits;
  // The fourth dot is drawn filled before anything else happens.
  co_await nextFrame();
  // Cancelling during that frame ends here, so the PIN is not sent to the service and no attempt
  // is made.
  if (!self || _closing) co_return;
  if (_mode == PinPadMode::verify) {
    co_await verifyStep(pin);
  } else {
    createStep(pin);
  }
}

QCoro::Task<void> PinPadModel::verifyStep(QString pin) {
  const QPointer<PinPadModel> self(this);
  // Starting from wrong means a check that throws is treated as a failed one and can't let the
  // user through.
  PinResult result = PinResult::wrong;
  try {
    QCoro::Task<PinResult> tried = _service.tryPin(pin);
    result = co_await tried;
  } catch (const std::exception& e) {
    platform::logLine("PinPad", QStringLiteral("PIN check failed: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
  }
  // The pad may have been cancelled during the check; its result is then dropped, even a good one,
  // because finish() already carries the answer.
  if (!self || _closing) co_return;
  if (result == PinResult::ok) {
    finish(true);
    co_return;
  }
  _digits.clear();
  // Other refusals show no "wrong" text; the countdown below explains them when a lockout is
  // running.
  _error = result == PinResult::wrong ? PinPadError::wrong : PinPadError::none;
  emit changed();
  if (result == PinResult::wrong) shake();
  // A wrong try that sets off a lockout ends with the countdown and not the "wrong" text, since
  // startCountdown clears the error. It comes before _busy is cleared, so the refresh below sees
  // both states settled.
  if (const auto left = _service.lockoutRemaining()) startCountdown(*left);
  _busy = false;
  refreshKeys();
  emit changed();
}

// Handles one complete entry of a new PIN: the first is remembered, the second compared with it. A
// mismatch forgets both and returns to the first step, so after 1234 and then 1235 the user
// chooses again from the start. On a match the PIN itself is the result; storing it is left to the
// caller.
void PinPadModel::createStep(const QString& pin) {
  if (_step == 0) {
    _firstPin = pin;
    _digits.clear();
    _step = 1;
    _error = PinPadError::none;
    _busy = false;
    refreshKeys();
    emit changed();
    return;
  }
  if (pin == _firstPin) {
    finish(pin);
    return;
  }
  _firstPin.clear();
  _digits.clear();
  _step = 0;
  _error = PinPadError::mismatch;
  _busy = false;
  refreshKeys();
  emit changed();
  shake();
}

void PinPadModel::startCountdown(qint64 remainingMs) {
  // Stopping first keeps a single chain of ticks when a countdown is restarted.
  _lockTimer->stop();
  // Rounded up, so the text doesn't promise an earlier end: 29001 ms shows 30 and 29000 ms shows
  // 29. The lower bound keeps at least 1 s, because 0 would mean no lockout.
  _lockoutSeconds = int(std::max<qint64>(1, (remainingMs + 999) / 1000));
  _error = PinPadError::none;
  _digits.clear();
  refreshKeys();
  emit changed();
  _lockTimer->start(1000);
}

void PinPadModel::onLockTick() {
  // From 3 the ticks show 2, then 1, and the third tick ends the countdown; 0 is set only after
  // the service agrees.
  if (_lockoutSeconds <= 1) {
    endCountdown();
    return;
  }
  --_lockoutSeconds;
  emit changed();
  _lockTimer->start(1000);
}

void PinPadModel::endCountdown() {
  // The service decides whether the lockout is over (its clock may differ from our ticks).
  if (const auto left = _service.lockoutRemaining()) {
    startCountdown(*left);
    return;
  }
  _lockoutSeconds = 0;
  refreshKeys();
  emit changed();
}

bool PinPadModel::closingKeyHeld() const {
  if (!_host.focus) return false;
  for (ui::LogicalKey k : _host.focus->pressedKeys().held()) {
    if (tvRemoteActivate(k) || k == ui::keys::GoBack || k == ui::keys::Escape) return true;
  }
  return false;
}

QCoro::Task<void> PinPadModel::finish(QVariant result) {
  if (_closing) co_return;
  // The first result wins: a second call, such as a cancel while the release is awaited, returns
  // above without effect.
  _closing = true;
  _lockTimer->stop();
  refreshKeys();
  emit changed();
  const QPointer<PinPadModel> self(this);
  // Wait (at most about 420 ms) for the closing key to go up, so the screen below never
  // sees its release.
  for (int waited = 0; waited < kReleaseLimitMs; waited += kReleaseStepMs) {
    if (!self || !closingKeyHeld()) break;
    QCoro::Task<void> pause = platform::sleepMs(kReleaseStepMs);
    co_await pause;
  }
  if (!self) co_return;
  emit finished(result);
  // The route is popped only while it is on top; otherwise the pop would take away whichever route
  // had come to lie above it.
  if (_route && _route->navigator() && _route->navigator()->currentRoute() == _route) {
    _route->navigator()->pop(result);
  }
}

void PinPadModel::moveFocus(int dRow, int dCol) {
  int index = 4;  // key 5
  for (size_t i = 0; i < _keys.size(); ++i) {
    if (_keys[i]->focused()) index = int(i);
  }
  // Row and column are clamped separately, so focus stops at the edges and doesn't wrap. From 9
  // (index 8) down leads to row 3, column 2, index 11, the cancel key; from 3, right stays on 3.
  const int row = std::clamp(index / kPinCols + dRow, 0, kPinRows - 1);
  const int col = std::clamp(index % kPinCols + dCol, 0, kPinCols - 1);
  _keys[size_t(row * kPinCols + col)]->requestFocus();
}

ui::KeyResult PinPadModel::handleKey(const ui::KeyEvent& event) {
  using ui::KeyResult;
  if (swallowBackKeyUp(event) == KeyResult::Handled) return KeyResult::Handled;
  if (isBackKey(event)) {
    if (event.isDown()) cancel();
    return KeyResult::Handled;
  }
  if (const auto digit = pinDigitOf(event)) {
    if (event.isDown()) enterDigit(*digit);
    return KeyResult::Handled;
  }
  if (event.logical == ui::keys::Backspace || event.logical == ui::keys::Delete) {
    // Acts on everything but the release, so holding the key keeps erasing.
    if (!event.isUp()) backspace();
    return KeyResult::Handled;
  }
  // The arrows walk the keypad (laid out left to right in every language) and stay in it.
  int dRow = 0;
  int dCol = 0;
  switch (event.logical) {
    case ui::keys::ArrowUp: dRow = -1; break;
    case ui::keys::ArrowDown: dRow = 1; break;
    case ui::keys::ArrowLeft: dCol = -1; break;
    case ui::keys::ArrowRight: dCol = 1; break;
    default: return KeyResult::Ignored;
  }
  if (!event.isUp()) moveFocus(dRow, dCol);
  return KeyResult::Handled;
}

QCoro::Task<QVariant> PinPadModel::show(DialogHost host, ParentalService& service, PinPadMode mode, QString reason,
                                        AppLocalizations l10n, PinPadModel** opened) {
  auto model = std::make_unique<PinPadModel>(host, service, mode, std::move(reason), std::move(l10n));
  // Taken now because the model moves into the route below. After the dialog closes neither
  // pointer may be used, so the code past the await reads only the result.
  PinPadModel* pad = model.get();
  if (opened) *opened = pad;
  ui::FocusNode* node = &pad->focusNode();
  auto route = std::make_unique<GuardedDialogRoute>(QStringLiteral("pin-pad"),
                                                    QUrl(QStringLiteral("qrc:/ui/kit/qml/PinPadDialog.qml")),
                                                    std::move(model), node, kBarrier);
  pad->attachRoute(route.get());
  QCoro::Task<QVariant> pushed = host.navigator->push(std::move(route));
  // Runs after the push has begun but before its result is awaited: the pad's route is already
  // handed to the navigator when the first key asks for focus, and awaiting first would leave the
  // pad unstarted until it closed.
  pad->start();
  const QVariant result = co_await pushed;
  co_return result;
}

QCoro::Task<bool> PinPadModel::verify(DialogHost host, ParentalService& service, AppLocalizations l10n,
                                      QPointer<QObject> context, QString reason) {
  const bool hadContext = !context.isNull();
  // With no PIN set there is nothing to ask, so this passes without a dialog, even when there is
  // no navigator. With a PIN set, a missing navigator refuses.
  if (!service.hasPin()) co_return true;
  if ((hadContext && context.isNull()) || !host.navigator) co_return false;
  QCoro::Task<QVariant> shown = show(host, service, PinPadMode::verify, std::move(reason), std::move(l10n));
  const QVariant result = co_await shown;
  // A dialog closed without a result yields an invalid variant, which counts as a refusal.
  co_return result.isValid() && result.toBool();
}

QCoro::Task<std::optional<QString>> PinPadModel::enterNew(DialogHost host, ParentalService& service,
                                                         AppLocalizations l10n) {
  if (!host.navigator) co_return std::nullopt;
  QCoro::Task<QVariant> shown = show(host, service, PinPadMode::create, QString(), std::move(l10n));
  const QVariant result = co_await shown;
  // Checks the type instead of converting, so a cancelled dialog gives no value and not an empty
  // PIN.
  if (result.typeId() != QMetaType::QString) co_return std::nullopt;
  co_return result.toString();
}

}  // namespace ombrix::kit
