#pragma once
// The trailing cluster of screen headers: an optional status pill with the state of the
// user's provider account and a clock chip with the local time. The clock text comes from a
// shared minute clock, so no header runs a timer of its own; it ticks only while a visible
// clock text listens.
#include "models/subscription_facts.h"

#include <QColor>
#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

namespace ombrix {
class AppLocalizations;
namespace platform {
class Timer;
}
}  // namespace ombrix

namespace ombrix::kit {

enum class AppStatusKind { hidden, active, providerExpired, banned, unverified };

QString appStatusKindName(AppStatusKind kind);

struct AppStatusModel {
  AppStatusKind kind = AppStatusKind::hidden;
  std::optional<SubscriptionFacts> account;

  // First rule that applies: no known device-call result → hidden; banned; expired or less
  // than a second left → providerExpired; disabled or inactive → unverified; else active
  // (also without a provider account, as for an M3U playlist).
  static AppStatusModel from(bool deviceCallKnown, const std::optional<SubscriptionFacts>& account);
  // The pill text: the account's status word for active and banned (when it gives one), the
  // localised "Active", "Provider Expired" or "Banned" otherwise; empty for kinds without a
  // pill.
  QString label(const AppLocalizations& strings) const;
  bool showsPill() const { return kind != AppStatusKind::hidden && kind != AppStatusKind::unverified; }
};

// Green for active, red for expired and banned.
QRgb appStatusColour(AppStatusKind kind);

struct AppStatusPlacement {
  static constexpr double kMinWidth = 520;
  // The cluster is shown on screens at least 520 logical pixels wide.
  static bool fits(double screenWidth) { return screenWidth >= kMinWidth; }
};

// The pill as the headers show it, fed by the application state. It publishes a change only
// when the shown model changes: kind or label (a "Trial" account that becomes "Active" is
// shown; comparing kinds alone would keep the stale label).
class AppStatusState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString kind READ kindName NOTIFY changed)
  Q_PROPERTY(QString label READ label NOTIFY changed)
  Q_PROPERTY(bool pill READ pill NOTIFY changed)
  Q_PROPERTY(QColor colour READ colour NOTIFY changed)

public:
  explicit AppStatusState(QObject* parent = nullptr);

  // False when nothing shown changed.
  bool update(bool deviceCallKnown, const std::optional<SubscriptionFacts>& account, const AppLocalizations& strings);

  AppStatusKind kind() const { return _kind; }
  QString kindName() const { return appStatusKindName(_kind); }
  QString label() const { return _label; }
  bool pill() const { return _kind != AppStatusKind::hidden && _kind != AppStatusKind::unverified; }
  QColor colour() const { return QColor::fromRgba(appStatusColour(_kind)); }

signals:
  void changed();

private:
  AppStatusKind _kind = AppStatusKind::hidden;
  QString _label;
};

// ---- Clock ----

struct ClockFormat {
  bool use24h = true;
  QString am = QStringLiteral("AM");
  QString pm = QStringLiteral("PM");
  bool amPmFirst = false;
};

// A locale's time-of-day pattern: hours and minutes only give 24-hour; with the day-period
// marker after (or before) them, 12-hour with the marker after (or first).
ClockFormat clockFormatFromPattern(const QString& pattern, const QString& am, const QString& pm);
// The switch forces 24-hour; otherwise the platform's always-24-hour flag and the
// language's pattern decide; without a language, 24-hour.
ClockFormat resolveClockFormat(bool force24h, bool platformAlways24h, const std::optional<QLocale>& locale);
// Minutes always two digits; 24-hour "07:05"; 12-hour "7:05 PM" (or "PM 7:05"), 0 h as 12.
QString formatClockText(const QDateTime& time, const ClockFormat& format);
// Whether the user's regional settings use 24-hour time (the system locale's pattern).
bool platformAlwaysUses24HourTime();
void setPlatformAlwaysUses24HourTimeForTests(std::optional<bool> value);

// A minute clock that listeners follow instead of running timers: value() is the current
// minute (local time, seconds zero); listening makes it tick just after each minute.
class MinuteClock : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  virtual QDateTime value() const = 0;
  virtual int addListener(std::function<void()> listener) = 0;
  virtual void removeListener(int id) = 0;
};

// The stand-in until the application clock is connected: ticks 25 ms after each minute
// boundary (at least 250 ms ahead) while somebody listens, on the platform timers.
class SystemMinuteClock : public MinuteClock {
  Q_OBJECT
public:
  explicit SystemMinuteClock(QObject* parent = nullptr);
  ~SystemMinuteClock() override;

  static QDateTime truncate(const QDateTime& t);
  static int delayToNextMinuteMs(const QDateTime& t);

  QDateTime value() const override;
  int addListener(std::function<void()> listener) override;
  void removeListener(int id) override;
  bool ticking() const;

private:
  void arm();
  void onFire();

  QDateTime _value;
  std::unique_ptr<platform::Timer> _timer;
  std::vector<std::pair<int, std::function<void()>>> _listeners;
  int _nextId = 1;
};

// The process's shared minute clock; setSharedMinuteClock(nullptr) restores the stand-in.
MinuteClock& sharedMinuteClock();
void setSharedMinuteClock(MinuteClock* clock);

// The clock text (QML type AppClockTextModel). While `active` (its view is shown and not
// covered) it listens to the clock and follows each minute; while not, it shows the current
// minute once without listening.
class AppClockTextModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool use24h READ use24h WRITE setUse24h NOTIFY configChanged)
  Q_PROPERTY(bool active READ active WRITE setActive NOTIFY configChanged)
  Q_PROPERTY(QString languageCode READ languageCode WRITE setLanguageCode NOTIFY configChanged)
  Q_PROPERTY(ombrix::kit::MinuteClock* clock READ clock WRITE setClock NOTIFY configChanged)
  Q_PROPERTY(QString text READ text NOTIFY textChanged)
  Q_PROPERTY(bool listening READ listening NOTIFY configChanged)

public:
  explicit AppClockTextModel(QObject* parent = nullptr);
  ~AppClockTextModel() override;

  bool use24h() const { return _use24h; }
  void setUse24h(bool on);
  bool active() const { return _active; }
  void setActive(bool on);
  QString languageCode() const { return _languageCode; }
  void setLanguageCode(const QString& code);
  // nullptr: the shared clock.
  MinuteClock* clock() const;
  void setClock(MinuteClock* clock);
  QString text() const { return _text; }
  bool listening() const { return _listenId != 0; }

signals:
  void configChanged();
  void textChanged();

private:
  void relisten();
  void refreshText();

  bool _use24h = false;
  bool _active = true;
  QString _languageCode;
  QPointer<MinuteClock> _clock;
  QPointer<MinuteClock> _listenedClock;
  int _listenId = 0;
  QString _text;
};

}  // namespace ombrix::kit
