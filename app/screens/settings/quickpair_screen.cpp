/*
 * Runs the quick-pair dialog in one of two modes: it shows a pairing code and watches for a new
 * device, or it takes a code from the user and claims it. showQuickPair leads in: it readies the
 * service, gets the privacy consent, pushes the route and waits for the result, true meaning
 * linked. Showing goes from start through startFlow to a one-second ticker that counts down and
 * polls the device list until it grows. Entering gathers _entered, then goes through connectCode
 * to connectFlow. Both modes end in close, and _closing, set beforehand, turns late callbacks
 * away. The flows hold a QPointer and test it after waiting, because the dialog may be gone by
 * then.
 */
#include "screens/settings/quickpair_screen.h"

#include <QGuiApplication>

#include "platform/clock.h"
#include "screens/settings/settings_rules.h"
#include "screens/settings/sync_choice_dialog.h"
#include "ui/engine/frame_scheduler.h"
#include "ui/kit/app_snackbar.h"
#include "ui/kit/dpad_direction.h"
#include "ui/kit/tovra_confirm_dialog.h"
#include "utils/device_performance.h"

namespace ombrix::screens {

namespace {

// Runs fn after the next frame (or on the next turn without frames), while ctx lives.
void afterFrame(const kit::DialogHost& host, QObject* ctx, std::function<void()> fn) {
  // The callers' functions capture a raw this, so the guard is what keeps a late callback from
  // running on a destroyed object.
  const QPointer<QObject> guard(ctx);
  if (host.frames) {
    host.frames->addPostFrameCallback([guard, fn](qint64) {
      if (guard) fn();
    });
    // Asks for a frame, so the callback has one to follow even when nothing else is drawing.
    host.frames->scheduleFrame();
  } else {
    QMetaObject::invokeMethod(ctx, [guard, fn] {
      if (guard) fn();
    }, Qt::QueuedConnection);
  }
}

}  // namespace

QuickPairButton::QuickPairButton(QString key, QString icon, bool primary)
    : _key(std::move(key)),
      _icon(std::move(icon)),
      _primary(primary),
      _focus(std::make_unique<kit::RepeatInertFocus>()),
      _card(std::make_unique<kit::GlowFocusCardModel>(_focus.get())) {
  // A disabled button keeps its place in the focus order; its activation is dropped here instead.
  connect(_card.get(), &kit::GlowFocusCardModel::activated, this, [this] {
    if (_enabled) emit pressed();
  });
  connect(_focus.get(), &kit::TvFocusable::focusedChanged, this, &QuickPairButton::changed);
}

// Silent when nothing changes, so syncButtons can call it after any step without a needless
// signal.
void QuickPairButton::setEnabled(bool on) {
  if (on == _enabled) return;
  _enabled = on;
  emit changed();
}

void QuickPairButton::setLabel(const QString& label) {
  if (label == _label) return;
  _label = label;
  emit changed();
}

// All three buttons exist in both modes, but just those of the current mode are attached to the
// focus tree. So focusId and syncButtons may use the buttons freely, while _keypad, _field and
// _text stay null outside their mode and must be tested.
QuickPairScreen::QuickPairScreen(QuickPairDeps deps, bool showCode)
    : ui::ViewModel(QStringLiteral("quickpair"), nullptr, /*isScope=*/true),
      _deps(std::move(deps)),
      _showCode(showCode),
      _tv(_deps.tv.value_or(DevicePerformance::isTv())),
      _calm(_deps.calmUi.value_or(DevicePerformance::calmUi())),
      _ticker(std::make_unique<platform::Timer>([this] { onTick(); })),
      _back(std::make_unique<kit::TovraBackChipModel>()),
      _newCode(std::make_unique<QuickPairButton>(QStringLiteral("quickpair-new-code"), QStringLiteral("refresh"), false)),
      _done(std::make_unique<QuickPairButton>(QStringLiteral("quickpair-done"), QStringLiteral("check"), true)),
      _connect(std::make_unique<QuickPairButton>(QStringLiteral("quickpair-connect"), QStringLiteral("link"), true)) {
  if (!_deps.strings) _deps.strings = [] { return AppLocalizations::forLanguageCode(QStringLiteral("en")); };
  // With no clipboard hook installed the default yields nullopt, which onPaste treats as nothing
  // to paste.
  if (!_deps.clipboard) _deps.clipboard = [] {
    return kit::TvSearchFieldModel::clipboardText ? kit::TvSearchFieldModel::clipboardText() : std::nullopt;
  };
  const AppLocalizations s = strings();
  // On TV the back chip stays out of the focus tree; leaving goes through the back key in
  // handleKey.
  if (!_tv) {
    _back->attachTo(focusNode());
    connect(_back.get(), &kit::TovraBackChipModel::activated, this, [this] { back(); });
    connect(_back.get(), &kit::TvFocusable::focusedChanged, this, &QuickPairScreen::focusIdChanged);
  }
  if (_showCode) {
    _newCode->focus().attachTo(focusNode());
    _done->focus().attachTo(focusNode());
    connect(_newCode.get(), &QuickPairButton::pressed, this, [this] { start(); });
    connect(_done.get(), &QuickPairButton::pressed, this, [this] { back(); });
  } else if (_tv) {
    _keypad = std::make_unique<kit::CodeKeypadModel>(_deps.dialogs.focus ? &_deps.dialogs.focus->pressedKeys() : nullptr);
    _keypad->focusNode().setParent(&focusNode());
    _keypad->setActionLabels({s.backspace(), s.actionPaste(), s.quickPairConnect()});
    connect(_keypad.get(), &kit::CodeKeypadModel::charEntered, this, [this](const QString& c) { onChar(c); });
    connect(_keypad.get(), &kit::CodeKeypadModel::backspacePressed, this, [this] { onBackspace(); });
    connect(_keypad.get(), &kit::CodeKeypadModel::pastePressed, this, [this] { onPaste(); });
    connect(_keypad.get(), &kit::CodeKeypadModel::connectPressed, this, [this] { connectCode(); });
    connect(_keypad.get(), &kit::CodeKeypadModel::rejected, this, [this] { reject(); });
    connect(_keypad.get(), &ui::ViewModel::focusChanged, this, &QuickPairScreen::focusIdChanged);
  } else {
    _text = std::make_unique<ui::TextFieldModel>(QStringLiteral("quickpair-code-field"));
    kit::TvSearchFieldConfig config;
    config.hint = s.quickPairEnterCode();
    config.maxLength = kPairCodeLength;
    config.remoteMode = false;
    config.action = kit::TextInputAction::done;
    config.actionLabel = s.actionDone();
    config.capitalization = kit::TextCapitalization::characters;
    config.prefixIcon = QStringLiteral("pin");
    // Just the text of the formatter's answer is used; the new caret is passed in as standing at
    // the end of the text.
    config.formatters = {[](const QString& oldText, const QString& newText) {
      return PairCodeFormatter::formatEditUpdate({oldText, 0, 0}, {newText, int(newText.size()), int(newText.size())}).text;
    }};
    config.style = kit::TvSearchStyle().copyWith(24, 58, 17, 700);
    _field = std::make_unique<kit::TvSearchFieldModel>(*_text, config, _deps.dialogs);
    _field->focusNode().setParent(&focusNode());
    _connect->focus().attachTo(focusNode());
    connect(_field.get(), &kit::TvSearchFieldModel::changed, this, [this](const QString& t) { onTyped(t); });
    // connectCode leaves _entered alone, so the length test after it tells whether the code was
    // too short to send. In that case the user goes on typing; with a full code the edit stays
    // closed while the request runs.
    connect(_field.get(), &kit::TvSearchFieldModel::submittedText, this, [this] {
      if (_connecting) return;
      connectCode();
      if (_entered.size() < kPairCodeLength) {
        // Submitting ended the edit; start it again so typing goes on into the field.
        afterFrame(_deps.dialogs, this, [this] {
          if (!_closing) _field->beginEdit();
        });
      }
    });
    connect(_field.get(), &kit::TvSearchFieldModel::exited, this, [this](kit::TvSearchExit exit) {
      if (exit == kit::TvSearchExit::down) _connect->focus().requestFocus();
    });
    connect(_field.get(), &ui::ViewModel::focusChanged, this, &QuickPairScreen::focusIdChanged);
    connect(_connect.get(), &QuickPairButton::pressed, this, [this] { connectCode(); });
  }
  // A button's changed signal also covers its label and enabled state, so focusIdChanged can fire
  // without the focus having moved.
  for (QuickPairButton* b : {_newCode.get(), _done.get(), _connect.get()}) {
    connect(b, &QuickPairButton::changed, this, &QuickPairScreen::focusIdChanged);
  }
  focusNode().setKeyHandler([this](ui::FocusNode&, const ui::KeyEvent& e) { return handleKey(e); });
  // Comes last because it needs the default strings and, on TV, the keypad. With nothing entered
  // yet, Connect starts out disabled.
  syncButtons();
}

QuickPairScreen::~QuickPairScreen() = default;

QUrl QuickPairScreen::viewUrl() { return QUrl(QStringLiteral("qrc:/screens/settings/qml/QuickPairScreen.qml")); }

CloudSyncService& QuickPairScreen::service() const {
  return _deps.service ? *_deps.service : CloudSyncService::instance();
}

QVariantMap QuickPairScreen::texts() const {
  const AppLocalizations s = strings();
  return {
      {QStringLiteral("title"), s.quickPairTitle()},
      {QStringLiteral("showHint"), s.quickPairShowHint()},
      {QStringLiteral("waiting"), s.quickPairWaiting()},
      {QStringLiteral("back"), s.settingsBack()},
      {QStringLiteral("enterHint"), _tv ? s.quickPairEnterHint() : s.quickPairEnterHintSoft()},
  };
}

// The list has kPairCodeLength entries whatever the state, padded with empty strings: an entry of
// "AB" gives "A", "B" and then blanks. A missing or expired code gives blanks throughout.
QStringList QuickPairScreen::boxes() const {
  QStringList out;
  const QString text = _showCode ? (_code && !_expired ? *_code : QString()) : _entered;
  for (int i = 0; i < kPairCodeLength; ++i) out << (i < text.size() ? QString(text.at(i)) : QString());
  return out;
}

// The index equals the number of characters entered, so after three characters it is 3, the fourth
// box. -1 marks no box: when showing a code, off TV, or once the code is full.
int QuickPairScreen::activeBox() const {
  if (_showCode || !_tv || _entered.size() >= kPairCodeLength) return -1;
  return int(_entered.size());
}

QString QuickPairScreen::countdownText() const {
  if (!_showCode) return {};
  // Tested before _code, because expiry also clears the code; the other way round the expired text
  // would never appear.
  if (_expired) return strings().quickPairExpired();
  if (!_code) return {};
  return strings().quickPairExpiresIn(quickPairClock(_countdown));
}

// The limit notice waits until no live code is on show. Otherwise the start that uses up the
// hour's allowance would put a warning beside a code that still works.
bool QuickPairScreen::limitShown() const {
  if (!_showCode) return false;
  const bool limited = _limit || service().pairStartsLastHour() >= CloudSyncService::kMaxPairStartsPerHour;
  return limited && (!_code || _expired);
}

QString QuickPairScreen::statusTone() const {
  if (limitShown()) return QStringLiteral("warn");
  return _status ? QStringLiteral("danger") : QString();
}

QString QuickPairScreen::statusText() const {
  const AppLocalizations s = strings();
  if (limitShown()) return s.quickPairLimitReached();
  // The status is kept as a function and turned into text at each read, so it follows the current
  // language.
  if (_status) return _status(s);
  if (!_showCode) return _tv ? s.quickPairEnterHint() : s.quickPairEnterHintSoft();
  return {};
}

QString QuickPairScreen::focusId() const {
  if (_back->focused()) return QStringLiteral("back");
  if (_newCode->focused()) return QStringLiteral("new-code");
  if (_done->focused()) return QStringLiteral("done");
  if (_connect->focused()) return QStringLiteral("connect");
  if (_keypad && _keypad->hasFocus()) return QStringLiteral("keypad");
  if (_field && _field->hasFocus()) return QStringLiteral("field");
  return {};
}

void QuickPairScreen::setStatus(std::function<QString(const AppLocalizations&)> status) {
  _status = std::move(status);
}

// Call this after changing _entered, _starting, _connecting or _limit. It emits changed even when
// no button differs, and callers rely on that to refresh the boxes and the status text.
void QuickPairScreen::syncButtons() {
  const AppLocalizations s = strings();
  _newCode->setLabel(s.quickPairNewCode());
  _done->setLabel(s.actionDone());
  _connect->setLabel(s.quickPairConnect());
  const bool limited = _limit || service().pairStartsLastHour() >= CloudSyncService::kMaxPairStartsPerHour;
  _newCode->setEnabled(!limited && !_starting);
  _connect->setEnabled(_entered.size() == kPairCodeLength && !_connecting);
  if (_keypad) {
    _keypad->setEnabled(!_connecting);
    _keypad->setReady(_entered.size() == kPairCodeLength && !_connecting);
  }
  emit changed();
}

// ---- show-code mode -------------------------------------------------------------------

void QuickPairScreen::start() {
  // One request at a time. A code that is still live stays on screen, with its countdown, while
  // its replacement is fetched.
  if (!_showCode || _starting || _closing) return;
  _starting = true;
  _status = nullptr;
  _limit = false;
  // A code that has run out is never shown again while a new one is asked for.
  if (_expired) _code.reset();
  _expired = false;
  syncButtons();
  platform::Task<void> running = startFlow(QPointer<QuickPairScreen>(this), &service());
  Q_UNUSED(running)
}

// Static, with the service passed in, so nothing reads the screen through this after the wait.
// Success and failure are first gathered in locals, and a single test then decides whether the
// screen may still be touched.
platform::Task<void> QuickPairScreen::startFlow(QPointer<QuickPairScreen> self, CloudSyncService* service) {
  std::optional<PairStartResult> result;
  std::optional<CloudSyncErrorKind> kind;
  int status = 0;
  bool other = false;
  try {
    platform::Task<PairStartResult> starting = service->startPairing();
    result = co_await starting;
  } catch (const CloudSyncApiException& e) {
    kind = e.kind();
    status = e.httpStatus();
  } catch (...) {
    other = true;
  }
  if (!self || self->_closing) co_return;
  QuickPairScreen& s = *self;
  s._starting = false;
  if (result) {
    int lifetime = result->expiresInSec;
    const qint64 now = platform::Clock::nowMs();
    // The service's deadline can shorten the stated lifetime but not lengthen it. With 120 seconds
    // stated and 119700 ms left, (119700 + 500) / 1000 is 120 and the count stays 120; with 90200
    // ms left it becomes 90.
    if (const std::optional<qint64> at = service->codeExpiresAt()) {
      // Rounded: the few milliseconds the reply took do not show as a lost second.
      const qint64 left = (*at - now + 500) / 1000;
      if (left > 0 && left < lifetime) lifetime = int(left);
      s._expiresAtMs = *at;
    } else {
      // With no deadline from the service, one is reckoned from the moment the reply arrived.
      s._expiresAtMs = now + qint64(lifetime) * 1000;
    }
    s._code = result->code;
    s._secondsLeft = lifetime;
    s._pollStopped = false;
    // The device count is taken afresh for each code, so devices that joined earlier do not pass
    // for a new link.
    s._baseline.reset();
    s._countdown = lifetime;
    s._ticks = 0;
    s._ticker->start(1000);
    s.syncButtons();
    emit s.countdownChanged();
    // Polls at once rather than after the first interval, so the baseline count is in place early.
    s.poll();
    co_return;
  }
  if (kind) {
    const CloudSyncErrorKind k = *kind;
    // A rateLimited error with HTTP status 0 turns on the limit notice. With a real status, such
    // as 429, it is shown as an ordinary error text.
    s._limit = k == CloudSyncErrorKind::rateLimited && status == 0;
    if (s._limit) s._status = nullptr;
    else s._status = [k](const AppLocalizations& l) { return cloudSyncErrorText(l, k, true); };
  } else if (other) {
    s._status = [](const AppLocalizations& l) { return l.csErrGeneric(); };
  }
  // A failed request leaves no code that looks live.
  if (s._code && s._expiresAtMs <= platform::Clock::nowMs()) s._code.reset();
  s.syncButtons();
  emit s.countdownChanged();
}

// Time is kept twice, by counted ticks and by the clock, and the smaller value wins. If the device
// slept, 100 may remain by ticks but 40 by the clock, and 40 is shown; if the clock is set back,
// the ticks still end the countdown.
void QuickPairScreen::onTick() {
  if (_closing) return;
  ++_ticks;
  --_secondsLeft;
  const qint64 toExpiry = (_expiresAtMs - platform::Clock::nowMs() + 500) / 1000;
  const int value = int(std::min<qint64>(_secondsLeft, toExpiry));
  if (value > 0) {
    _countdown = value;
    // Arms the ticker for the next second; the expiry branch below stops it instead.
    _ticker->start(1000);
    emit countdownChanged();
    if (_ticks % kPollEveryTicks == 0) poll();
    return;
  }
  _ticker->stop();
  _countdown = 0;
  _expired = true;
  _code.reset();
  syncButtons();
  emit countdownChanged();
  // New code is the useful next step after expiry, so the focus goes there, one frame after the
  // buttons were updated.
  afterFrame(_deps.dialogs, this, [this] {
    if (!_closing) _newCode->focus().requestFocus();
  });
}

void QuickPairScreen::poll() {
  // A slow reply makes later polls skip their turn instead of piling up.
  if (_pollRunning || _pollStopped || _closing || _expired) return;
  _pollRunning = true;
  platform::Task<void> running = pollFlow(QPointer<QuickPairScreen>(this), &service());
  Q_UNUSED(running)
}

platform::Task<void> QuickPairScreen::pollFlow(QPointer<QuickPairScreen> self, CloudSyncService* service) {
  std::optional<QList<SyncDevice>> devices;
  std::optional<CloudSyncErrorKind> kind;
  try {
    platform::Task<std::optional<QList<SyncDevice>>> polling = service->pollDevicesIfIdle();
    devices = co_await polling;
  } catch (const CloudSyncApiException& e) {
    kind = e.kind();
  } catch (...) {
  }
  if (!self) co_return;
  // Cleared ahead of the other exits; left set, it would block further polls.
  self->_pollRunning = false;
  // Repeating the request would not help after these two errors, so polling rests until the next
  // code starts. The countdown goes on. Other errors merely cost this round.
  if (kind && (*kind == CloudSyncErrorKind::rateLimited || *kind == CloudSyncErrorKind::unauthorized)) {
    self->_pollStopped = true;
    co_return;
  }
  if (!devices || self->_closing) co_return;
  // The first list received sets the baseline and later ones are compared with it: a baseline of 1
  // followed by a list of 2 means a device has joined.
  if (!self->_baseline) self->_baseline = int(devices->size());
  else if (devices->size() > *self->_baseline) self->linked();
}

void QuickPairScreen::linked() {
  if (_closing) return;
  // Set before anything else, so that a back press or a late tick can no longer close the dialog
  // with another result.
  _closing = true;
  _ticker->stop();
  CloudSyncService& sync = service();
  sync.forgetPairingCode();
  // The lambda captures nothing and takes the service as a parameter: the lambda object dies with
  // this statement, but the coroutine keeps its own copy of parameters. The dialog does not wait
  // for this sync, and its failure does not undo the link.
  platform::Task<void> pulling = [](CloudSyncService* s) -> platform::Task<void> {
    try {
      platform::Task<void> now = s->syncNow();
      co_await now;
    } catch (...) {
    }
  }(&sync);
  Q_UNUSED(pulling)
  close(true);
}

// ---- enter-code mode ------------------------------------------------------------------

void QuickPairScreen::onChar(const QString& character) {
  if (_connecting || _closing || _entered.size() >= kPairCodeLength) return;
  const QString normal = PairCode::normalize(character);
  // A character that normalizes to nothing is ignored without a shake.
  if (normal.isEmpty()) return;
  _entered += normal.left(1);
  _status = nullptr;
  syncButtons();
}

void QuickPairScreen::onBackspace() {
  if (_connecting || _closing || _entered.isEmpty()) return;
  _entered.chop(1);
  _status = nullptr;
  // The text field exists in the typed layout alone; on the keypad _entered is the sole copy.
  if (_text) _text->setText(_entered);
  syncButtons();
}

// Replaces the whole entry rather than adding to it. An empty or failing clipboard does nothing,
// while text without a usable character is rejected with a shake.
void QuickPairScreen::onPaste() {
  if (_connecting || _closing) return;
  std::optional<QString> text;
  try {
    text = _deps.clipboard();
  } catch (...) {
    return;
  }
  if (!text || text->isEmpty()) return;
  const QString normal = PairCode::normalize(*text);
  if (normal.isEmpty()) {
    reject();
    return;
  }
  _entered = normal;
  _status = nullptr;
  if (_text) _text->setText(_entered);
  syncButtons();
}

void QuickPairScreen::onTyped(const QString& text) {
  _entered = PairCode::normalize(text);
  // Writes back just when normalizing altered the text, so ordinary typing leaves the field alone.
  if (_text && _text->text() != _entered) _text->setText(_entered);
  if (!_connecting) _status = nullptr;
  syncButtons();
}

// _shake is a counter rather than a flag, so two rejections in a row are two separate changes. In
// calm mode it stays put and the status text alone carries the message.
void QuickPairScreen::reject() {
  if (!_calm) ++_shake;
  emit changed();
}

void QuickPairScreen::connectCode() {
  if (_showCode || _connecting || _closing) return;
  // The Connect button is disabled for a short code, but submitting from the keyboard still gets
  // here, so the length is checked again before any request.
  if (_entered.size() < kPairCodeLength) {
    _status = [](const AppLocalizations& l) { return l.csErrCodeShort(); };
    reject();
    syncButtons();
    return;
  }
  _connecting = true;
  _status = nullptr;
  syncButtons();
  // The flow receives its own copy of the code, because typing in the field can still change
  // _entered while the request is under way.
  platform::Task<void> running = connectFlow(QPointer<QuickPairScreen>(this), &service(), _entered);
  Q_UNUSED(running)
}

// Settles the merge question first and claims the code last, so cancelling the question leaves the
// code unclaimed. An error in either step ends in the same status text.
platform::Task<void> QuickPairScreen::connectFlow(QPointer<QuickPairScreen> self, CloudSyncService* service,
                                                  QString code) {
  std::optional<CloudSyncErrorKind> kind;
  bool other = false;
  bool claimed = false;
  try {
    platform::Task<bool> asking = service->needsMergeQuestion();
    const bool ask = co_await asking;
    if (!self) co_return;
    std::optional<MergeChoice> choice;
    if (ask) {
      platform::Task<std::optional<MergeChoice>> question = showQuickPairMerge(self->_deps.dialogs, self->strings());
      choice = co_await question;
      if (!self) co_return;
      // The OK press that answered the question may still be held down; the keypad is told of it
      // so as not to take it for a press of its own.
      if (self->_keypad && self->_deps.dialogs.focus) self->_keypad->swallowHeldOk(self->_deps.dialogs.focus->pressedKeys());
      // No choice means the question was cancelled. The entry is kept, and the controls are
      // enabled again before the focus returns to them.
      if (!choice) {
        self->_connecting = false;
        self->syncButtons();
        self->_keypad ? (void)self->_keypad->requestFocus() : (void)self->_connect->focus().requestFocus();
        co_return;
      }
    }
    // The choice is empty when no question was needed.
    platform::Task<PairClaimResult> claiming = service->claimCode(code, choice);
    co_await claiming;
    claimed = true;
  } catch (const CloudSyncApiException& e) {
    kind = e.kind();
  } catch (...) {
    other = true;
  }
  // The claim may have gone through although the dialog is gone; there is then nothing left to
  // update here.
  if (!self || self->_closing) co_return;
  QuickPairScreen& s = *self;
  if (claimed) {
    s._closing = true;
    platform::Task<void> pulling = [](CloudSyncService* sync) -> platform::Task<void> {
      try {
        platform::Task<void> now = sync->syncNow();
        co_await now;
      } catch (...) {
      }
    }(service);
    Q_UNUSED(pulling)
    s.close(true);
    co_return;
  }
  s._connecting = false;
  if (kind) {
    const CloudSyncErrorKind k = *kind;
    s._status = [k](const AppLocalizations& l) { return cloudSyncErrorText(l, k, true); };
  } else if (other) {
    s._status = [](const AppLocalizations& l) { return l.csErrGeneric(); };
  }
  // The entry stays as it was, so the user can correct it and try again.
  s.reject();
  s.syncButtons();
}

// ---- closing and keys -----------------------------------------------------------------

void QuickPairScreen::back() {
  if (_closing) return;
  if (!_showCode) {
    if (_connecting) return;
    if (_tv && !_entered.isEmpty()) {
      onBackspace();
      return;
    }
  }
  _closing = true;
  close(false);
}

void QuickPairScreen::close(bool result) {
  _ticker->stop();
  // Pops just when this route is on top; otherwise the pop would take away whatever lies above it.
  if (_route && _route->navigator() && _route->navigator()->currentRoute() == _route) _route->navigator()->pop(result);
}

// Must refuse in the same states in which back would not close, since the route's pop guard relies
// on it. Once closing has begun it also refuses, so a second request cannot pop again.
bool QuickPairScreen::popAllowed() const {
  if (_closing) return false;
  if (!_showCode && (_connecting || (_tv && !_entered.isEmpty()))) return false;
  return true;
}

ui::KeyResult QuickPairScreen::handleKey(const ui::KeyEvent& event) {
  using ui::KeyResult;
  if (kit::swallowBackKeyUp(event) == KeyResult::Handled) return KeyResult::Handled;
  if (kit::isBackKey(event)) {
    // Acts on the press and consumes the event either way, so the page behind does not react to it
    // too.
    if (event.isDown()) back();
    return KeyResult::Handled;
  }
  if (event.isUp()) return KeyResult::Ignored;
  // The layout direction is passed in so the step follows the order on screen; a negative step
  // leads to New code, a positive one to Done.
  const int step = kit::DpadHorizontal::step(event.logical, QGuiApplication::layoutDirection());
  const bool up = event.logical == ui::keys::ArrowUp;
  const bool down = event.logical == ui::keys::ArrowDown;
  if (_showCode) {
    if (step != 0 && (_newCode->focused() || _done->focused())) {
      (step < 0 ? _newCode : _done)->focus().requestFocus();
      return KeyResult::Handled;
    }
    // Off TV alone, as the back chip is not in the focus tree there.
    if (up && !_tv && (_newCode->focused() || _done->focused())) {
      _back->requestFocus();
      return KeyResult::Handled;
    }
    if (down && _back->focused()) {
      _done->focus().requestFocus();
      return KeyResult::Handled;
    }
    // Arrows with nowhere to go are consumed as well, so the focus stays among the dialog's own
    // controls.
    return step != 0 || up || down ? KeyResult::Handled : KeyResult::Ignored;
  }
  // Vertical order is back chip, field, Connect. Arrows that match none of these moves are left
  // unhandled, unlike in show-code mode.
  if (_field) {
    if (up && _connect->focused()) {
      _field->requestFocus();
      return KeyResult::Handled;
    }
    if (up && _field->hasFocus()) {
      _back->requestFocus();
      return KeyResult::Handled;
    }
    if (down && _back->focused()) {
      _field->requestFocus();
      return KeyResult::Handled;
    }
    if (down && _field->hasFocus()) {
      _connect->focus().requestFocus();
      return KeyResult::Handled;
    }
  }
  return KeyResult::Ignored;
}

// Returns true when the pairing succeeded, false when the user declined or closed, the opener went
// away or there is no navigator. The pointer written to opened belongs to the route, so it is
// valid no longer than the dialog.
platform::Task<bool> QuickPairScreen::showQuickPair(QuickPairDeps deps, bool showCode, std::function<bool()> openerAlive,
                                                    QuickPairScreen** opened) {
  // An empty openerAlive counts as alive. The reference stays valid across the waits because
  // parameters live in the coroutine's frame.
  const auto alive = [&openerAlive] { return !openerAlive || openerAlive(); };
  CloudSyncService* service = deps.service ? deps.service : &CloudSyncService::instance();
  if (!deps.strings) deps.strings = [] { return AppLocalizations::forLanguageCode(QStringLiteral("en")); };
  // A failure here does not keep the dialog from opening; later requests report their own errors.
  try {
    platform::Task<void> ready = service->ensureReady();
    co_await ready;
  } catch (...) {
  }
  if (!alive() || !deps.dialogs.navigator) co_return false;
  // Declining ends the whole attempt. If storing the consent fails, this attempt still goes on.
  if (!service->privacyAcked()) {
    const AppLocalizations s = deps.strings();
    kit::ConfirmOptions o;
    o.title = s.quickPairTitle();
    o.body = s.quickPairPrivacy();
    o.confirmLabel = s.quickPairPrivacyContinue();
    o.cancelLabel = s.cancel();
    o.icon = QStringLiteral("lock");
    o.tone = kit::TovraTone::info;
    o.destructive = false;
    platform::Task<bool> asking = kit::showTovraConfirm(deps.dialogs, o);
    const bool ok = co_await asking;
    if (!ok) co_return false;
    try {
      platform::Task<void> ack = service->ackPrivacy();
      co_await ack;
    } catch (...) {
    }
  }
  if (!alive()) co_return false;
  // Copied before deps is moved into the screen; both are needed later, the strings even after the
  // dialog has closed.
  kit::DialogHost host = deps.dialogs;
  std::function<AppLocalizations()> strings = deps.strings;
  auto model = std::make_unique<QuickPairScreen>(std::move(deps), showCode);
  QuickPairScreen* screen = model.get();
  if (opened) *opened = screen;
  ui::FocusNode* node = &screen->focusNode();
  // The route takes over the screen. The raw pointers taken before the move still point at it, as
  // moving a unique_ptr does not move the object.
  auto route = std::make_unique<kit::GuardedDialogRoute>(QStringLiteral("quickpair"), viewUrl(), std::move(model), node,
                                                         kBarrier);
  screen->_route = route.get();
  kit::GuardedDialogRoute* guarded = route.get();
  const QPointer<QuickPairScreen> self(screen);
  // A pop that the screen refuses becomes a back step, such as deleting a character. It is queued
  // so that back, which may pop the route itself, runs after the guard has returned.
  route->setPopGuard([self, guarded] {
    if (!self) return true;
    if (!guarded->popAllowedNow()) return false;
    if (self->popAllowed()) return true;
    QMetaObject::invokeMethod(self, [self] {
      if (self) self->back();
    }, Qt::QueuedConnection);
    return false;
  });
  // Awaited further down, so the focus and the first request can be set up while the dialog is
  // open.
  QCoro::Task<QVariant> pushed = host.navigator->push(std::move(route));
  if (screen->_showCode) {
    // The focus starts on Done because New code is disabled while the first code is being fetched.
    // That request waits a frame, letting the dialog appear first.
    screen->_done->focus().requestFocus();
    afterFrame(host, screen, [self] {
      if (self && !self->_closing) self->start();
    });
  } else if (screen->_keypad) {
    screen->_keypad->requestFocus();
  } else {
    screen->_field->requestFocus();
    // Editing begins a frame later, once the pushed page has had a chance to be drawn.
    afterFrame(host, screen, [self] {
      if (self && self->_field && !self->_closing) self->_field->beginEdit();
    });
  }
  // The screen may be destroyed from here on, so what follows uses the copies made earlier.
  const QVariant result = co_await pushed;
  // A route closed without a result gives an invalid value, which counts as not linked.
  const bool linked = result.isValid() && result.toBool();
  if (linked && alive()) {
    kit::showTovraSnack(strings().quickPairLinked(), std::nullopt, kit::SnackMessenger::kDefaultDurationMs,
                        QStringLiteral("check_circle"));
  }
  co_return linked;
}

}  // namespace ombrix::screens
