/*
 * Works out what the header's status pill and clock chip show. AppStatusState turns the account
 * facts into a kind and a label through AppStatusModel. AppClockTextModel takes the minute from a
 * MinuteClock and a ClockFormat from the language and the platform setting, and rebuilds its text
 * on a tick or a changed setting. SystemMinuteClock serves its listeners with one timer, which the
 * first listener starts and the removal of the last one stops.
 */
#include "ui/kit/app_status_bar.h"

#include "l10n/app_localizations.h"
#include "l10n/subscription_text.h"
#include "platform/clock.h"
#include "platform/timer.h"

#include <algorithm>

namespace ombrix::kit {

QString appStatusKindName(AppStatusKind kind) {
  switch (kind) {
    case AppStatusKind::hidden: return QStringLiteral("hidden");
    case AppStatusKind::active: return QStringLiteral("active");
    case AppStatusKind::providerExpired: return QStringLiteral("providerExpired");
    case AppStatusKind::banned: return QStringLiteral("banned");
    case AppStatusKind::unverified: return QStringLiteral("unverified");
  }
  return {};
}

AppStatusModel AppStatusModel::from(bool deviceCallKnown, const std::optional<SubscriptionFacts>& account) {
  AppStatusModel m;
  m.account = account;
  if (!deviceCallKnown) {
    m.kind = AppStatusKind::hidden;
  } else if (account && account->isBanned) {
    // Tested before expiry, so an account that is both banned and expired shows as banned.
    m.kind = AppStatusKind::banned;
  } else if (account && (account->isExpired || (account->secondsLeft && *account->secondsLeft < 1))) {
    // An absent secondsLeft does not count as expired; 0 or a negative value does.
    m.kind = AppStatusKind::providerExpired;
  } else if (account && SubscriptionText::isDisabled(*account)) {
    m.kind = AppStatusKind::unverified;
  } else {
    m.kind = AppStatusKind::active;
  }
  return m;
}

QString AppStatusModel::label(const AppLocalizations& strings) const {
  switch (kind) {
    case AppStatusKind::active:
      if (account) {
        // An empty status word counts as none, so the pill never shows blank for an active
        // account.
        if (auto word = SubscriptionText::status(*account, strings); word && !word->isEmpty()) return *word;
      }
      return strings.active();
    case AppStatusKind::providerExpired:
      return strings.providerExpired();
    case AppStatusKind::banned:
      if (account) {
        if (auto word = SubscriptionText::status(*account, strings); word && !word->isEmpty()) return *word;
      }
      return strings.subStatusBanned();
    default:
      return {};
  }
}

QRgb appStatusColour(AppStatusKind kind) {
  switch (kind) {
    case AppStatusKind::active: return 0xFF37D27A;
    case AppStatusKind::providerExpired:
    case AppStatusKind::banned: return 0xFFFF3B3B;
    default: return 0x00000000;
  }
}

AppStatusState::AppStatusState(QObject* parent) : QObject(parent) {}

bool AppStatusState::update(bool deviceCallKnown, const std::optional<SubscriptionFacts>& account,
                            const AppLocalizations& strings) {
  const AppStatusModel model = AppStatusModel::from(deviceCallKnown, account);
  const QString label = model.label(strings);
  if (model.kind == _kind && label == _label) return false;
  _kind = model.kind;
  _label = label;
  emit changed();
  return true;
}

// ---- Clock format ----

namespace {

// Holds the value set for tests; while it is empty, the system locale decides.
std::optional<bool>& platform24hOverride() {
  static std::optional<bool> value;
  return value;
}

// The position of the day-period marker ("AP", "ap", "A", "a") outside quoted text, or -1.
int markerPosition(const QString& pattern) {
  bool quoted = false;
  for (int i = 0; i < pattern.size(); ++i) {
    const QChar c = pattern.at(i);
    if (c == u'\'') {
      // Text between quotes is literal, so an "a" inside it is no marker. A doubled quote toggles
      // twice and leaves the state as it was.
      quoted = !quoted;
    } else if (!quoted && (c == u'a' || c == u'A')) {
      return i;
    }
  }
  return -1;
}

// The position of the first "h" or "H" outside quoted text, or -1.
int hourPosition(const QString& pattern) {
  bool quoted = false;
  for (int i = 0; i < pattern.size(); ++i) {
    const QChar c = pattern.at(i);
    if (c == u'\'') {
      quoted = !quoted;
    } else if (!quoted && (c == u'h' || c == u'H')) {
      return i;
    }
  }
  return -1;
}

}  // namespace

ClockFormat clockFormatFromPattern(const QString& pattern, const QString& am, const QString& pm) {
  ClockFormat f;
  f.am = am.isEmpty() ? QStringLiteral("AM") : am;
  f.pm = pm.isEmpty() ? QStringLiteral("PM") : pm;
  const int marker = markerPosition(pattern);
  if (marker < 0) return f;  // hours and minutes only
  f.use24h = false;
  const int hour = hourPosition(pattern);
  // In "AP h:mm" the marker is at 0 and the hour at 3, so the marker goes first; in "h:mm AP" they
  // are at 5 and 0, so it goes last. A pattern without an hour letter also puts it last.
  f.amPmFirst = hour >= 0 && marker < hour;
  return f;
}

ClockFormat resolveClockFormat(bool force24h, bool platformAlways24h, const std::optional<QLocale>& locale) {
  if (force24h || !locale) return ClockFormat{};
  // This pattern has no marker and so gives 24-hour, but the result still carries the locale's own
  // AM and PM texts.
  if (platformAlways24h) return clockFormatFromPattern(QStringLiteral("HH:mm"), locale->amText(), locale->pmText());
  return clockFormatFromPattern(locale->timeFormat(QLocale::ShortFormat), locale->amText(), locale->pmText());
}

QString formatClockText(const QDateTime& time, const ClockFormat& f) {
  const QTime t = time.time();
  const QString minutes = QStringLiteral("%1").arg(t.minute(), 2, 10, QLatin1Char('0'));
  if (f.use24h) return QStringLiteral("%1:%2").arg(t.hour(), 2, 10, QLatin1Char('0')).arg(minutes);
  // Hours 0 and 12 both become 12, and 13 becomes 1: 00:05 reads "12:05 AM" and 12:05 reads "12:05
  // PM".
  const int hour12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
  const QString clock = QStringLiteral("%1:%2").arg(hour12).arg(minutes);
  const QString marker = t.hour() < 12 ? f.am : f.pm;
  return f.amPmFirst ? marker + u' ' + clock : clock + u' ' + marker;
}

bool platformAlwaysUses24HourTime() {
  if (platform24hOverride()) return *platform24hOverride();
  return markerPosition(QLocale::system().timeFormat(QLocale::ShortFormat)) < 0;
}

void setPlatformAlwaysUses24HourTimeForTests(std::optional<bool> value) { platform24hOverride() = value; }

// ---- Minute clocks ----

SystemMinuteClock::SystemMinuteClock(QObject* parent)
    : MinuteClock(parent), _timer(std::make_unique<platform::Timer>([this] { onFire(); })) {}

SystemMinuteClock::~SystemMinuteClock() = default;

QDateTime SystemMinuteClock::truncate(const QDateTime& t) {
  const QTime time = t.time();
  // Without seconds and milliseconds, two times in the same minute compare equal, which onFire()
  // relies on.
  return QDateTime(t.date(), QTime(time.hour(), time.minute()), t.timeSpec());
}

int SystemMinuteClock::delayToNextMinuteMs(const QDateTime& t) {
  const QTime time = t.time();
  // At 12.5 s into the minute this gives 60,025 - 12,500 = 47,525 ms, which is 25 ms past the
  // boundary. At 59.9 s only 125 ms would remain; the minimum raises that to 250, so the tick
  // comes 150 ms into the new minute.
  return std::max(250, 60'025 - (time.second() * 1000 + time.msec()));
}

namespace {
QDateTime localNow() { return QDateTime::fromMSecsSinceEpoch(platform::Clock::nowMs()); }
}  // namespace

// _value is kept current only while the timer runs; without listeners it would be stale, so the
// time is read afresh.
QDateTime SystemMinuteClock::value() const { return ticking() ? _value : truncate(localNow()); }

bool SystemMinuteClock::ticking() const { return _timer->isActive(); }

int SystemMinuteClock::addListener(std::function<void()> listener) {
  const int id = _nextId++;
  _listeners.emplace_back(id, std::move(listener));
  // Only the step from no listener to one starts the clock; later listeners share the running
  // timer. _value is set here because it may date from an earlier run.
  if (_listeners.size() == 1) {
    _value = truncate(localNow());
    arm();
  }
  return id;
}

void SystemMinuteClock::removeListener(int id) {
  std::erase_if(_listeners, [id](const auto& l) { return l.first == id; });
  if (_listeners.empty()) _timer->stop();
}

void SystemMinuteClock::arm() { _timer->start(delayToNextMinuteMs(localNow())); }

void SystemMinuteClock::onFire() {
  if (_listeners.empty()) return;
  const QDateTime now = truncate(localNow());
  // Armed before the comparison, so a tick that still falls in the old minute keeps the clock
  // going. It also has to come before the callbacks: if one of them removes the last listener, the
  // stop() must follow this start.
  arm();
  if (now == _value) return;
  _value = now;
  // A callback may add or remove listeners, which would invalidate a loop over _listeners itself,
  // so the loop runs over a copy.
  const auto listeners = _listeners;
  for (const auto& l : listeners) {
    if (l.second) l.second();
  }
}

namespace {
QPointer<MinuteClock>& sharedClockSlot() {
  static QPointer<MinuteClock> slot;
  return slot;
}
}  // namespace

MinuteClock& sharedMinuteClock() {
  if (MinuteClock* c = sharedClockSlot()) return *c;
  static SystemMinuteClock* standIn = new SystemMinuteClock();  // process-wide
  return *standIn;
}

void setSharedMinuteClock(MinuteClock* clock) { sharedClockSlot() = clock; }

// _active starts as true, so a new model listens and has its text at once.
AppClockTextModel::AppClockTextModel(QObject* parent) : QObject(parent) { relisten(); }

AppClockTextModel::~AppClockTextModel() {
  // The listener captures this model, so it must not outlive it. _listenedClock is null when the
  // clock was destroyed first.
  if (_listenedClock && _listenId) _listenedClock->removeListener(_listenId);
}

MinuteClock* AppClockTextModel::clock() const { return _clock ? _clock.data() : &sharedMinuteClock(); }

void AppClockTextModel::setUse24h(bool on) {
  if (on == _use24h) return;
  _use24h = on;
  emit configChanged();
  refreshText();
}

void AppClockTextModel::setActive(bool on) {
  if (on == _active) return;
  _active = on;
  // Comes before the signal because configChanged() also announces `listening`, which relisten()
  // changes.
  relisten();
  emit configChanged();
}

void AppClockTextModel::setLanguageCode(const QString& code) {
  if (code == _languageCode) return;
  _languageCode = code;
  emit configChanged();
  refreshText();
}

void AppClockTextModel::setClock(MinuteClock* clock) {
  if (clock == _clock) return;
  _clock = clock;
  relisten();
  emit configChanged();
}

// Moves the listener to the clock now in use, or drops it while inactive. When the clock is the
// same, the registration stays. The text is refreshed in each case, as another clock may show
// another minute.
void AppClockTextModel::relisten() {
  MinuteClock* target = _active ? clock() : nullptr;
  if (_listenedClock != target || !target) {
    if (_listenedClock && _listenId) _listenedClock->removeListener(_listenId);
    _listenId = 0;
    _listenedClock = nullptr;
    if (target) {
      _listenedClock = target;
      _listenId = target->addListener([this] { refreshText(); });
    }
  }
  refreshText();
}

void AppClockTextModel::refreshText() {
  // An empty language code gives no locale, for which resolveClockFormat() returns 24-hour.
  const std::optional<QLocale> locale =
      _languageCode.isEmpty() ? std::nullopt : std::optional<QLocale>(QLocale(_languageCode));
  const ClockFormat format = resolveClockFormat(_use24h, platformAlwaysUses24HourTime(), locale);
  const QString text = formatClockText(clock()->value(), format);
  if (text == _text) return;
  _text = text;
  emit textChanged();
}

}  // namespace ombrix::kit
