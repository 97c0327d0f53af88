#pragma once
// The parental PIN pad: four digits typed with the remote's digit keys, a keyboard or the
// on-screen keypad. Verify mode checks the PIN with ParentalService (and shows its lockout
// as a countdown); create mode asks twice and returns the new PIN. The fourth digit submits.
// The press that opened the pad never acts inside it, keys act on key-down, and the pad
// closes only once the closing key has been released. PinPadDialog.qml draws it.
#include "l10n/app_localizations.h"
#include "platform/async.h"
#include "platform/timer.h"
#include "ui/engine/view_model.h"
#include "ui/kit/guarded_dialog_route.h"
#include "ui/kit/tv_focusable.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <memory>
#include <optional>
#include <vector>

namespace ombrix {
class ParentalService;
}

namespace ombrix::kit {

enum class PinPadMode { verify, create };
enum class PinPadError { none, wrong, mismatch };

// One key of the pad's keypad ("0" … "9", "back", "cancel"), focus label "pin-key-<id>".
class PinPadKey : public TvFocusable {
  Q_OBJECT
  Q_PROPERTY(QString id READ id CONSTANT)
  Q_PROPERTY(QString label READ label CONSTANT)
  Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)

public:
  PinPadKey(QString id, QString label);
  QString id() const { return _id; }
  QString label() const { return _label; }
  bool enabled() const { return _enabled; }
  void setEnabled(bool on);

signals:
  void enabledChanged();

private:
  QString _id;
  QString _label;
  bool _enabled = true;
};

class PinPadModel : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QString mode READ modeName CONSTANT)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString reason READ reason CONSTANT)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(QString error READ errorName NOTIFY changed)
  Q_PROPERTY(int entered READ entered NOTIFY changed)
  Q_PROPERTY(int lockoutSeconds READ lockoutSeconds NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool closing READ closing NOTIFY changed)
  Q_PROPERTY(int shakeCount READ shakeCount NOTIFY shakeRequested)
  Q_PROPERTY(QList<QObject*> keys READ keyObjects CONSTANT)
  Q_PROPERTY(QString focusId READ focusId NOTIFY focusIdChanged)

public:
  static constexpr int kDigits = 4;
  static constexpr int kShakeMs = 320;
  static constexpr int kReleaseStepMs = 30;
  static constexpr int kReleaseLimitMs = 400;
  static constexpr qint64 kOpenGuardMs = 350;
  static constexpr QRgb kBarrier = 0xCC000000;

  PinPadModel(DialogHost host, ParentalService& service, PinPadMode mode, QString reason, AppLocalizations l10n);
  ~PinPadModel() override;

  // Verify: true when no PIN is set (shows nothing) or the right PIN was entered; false when
  // cancelled or when `context` went away.
  static QCoro::Task<bool> verify(DialogHost host, ParentalService& service, AppLocalizations l10n,
                                  QPointer<QObject> context, QString reason);
  // A new PIN entered twice alike, or none when cancelled. The caller stores it.
  static QCoro::Task<std::optional<QString>> enterNew(DialogHost host, ParentalService& service,
                                                      AppLocalizations l10n);
  // Pushes a pad on the host's navigator; the result is a bool (verify) or a text (create),
  // null when dismissed otherwise. `opened` (optional) receives the model.
  static QCoro::Task<QVariant> show(DialogHost host, ParentalService& service, PinPadMode mode, QString reason,
                                    AppLocalizations l10n, PinPadModel** opened = nullptr);

  QString modeName() const { return _mode == PinPadMode::verify ? QStringLiteral("verify") : QStringLiteral("create"); }
  QString title() const;
  QString reason() const { return _reason; }
  QString message() const;
  QString errorName() const;
  PinPadError error() const { return _error; }
  int entered() const { return int(_digits.size()); }
  int step() const { return _step; }
  int lockoutSeconds() const { return _lockoutSeconds; }
  bool busy() const { return _busy; }
  bool closing() const { return _closing; }
  bool inputBlocked() const { return _busy || _lockoutSeconds > 0 || _closing; }
  int shakeCount() const { return _shakeCount; }
  QList<QObject*> keyObjects() const;
  PinPadKey* key(const QString& id) const;
  QString focusId() const;

  // Taps from the view: focus the key and, when enabled, run it.
  Q_INVOKABLE void tapKey(const QString& id);

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;

signals:
  void changed();
  void focusIdChanged();
  // The view swings the dots (never on a calm interface).
  void shakeRequested();
  // The pad has finished waiting for the closing key and leaves with this value.
  void finished(const QVariant& result);

private:
  friend class PinPadTestAccess;
  void attachRoute(ui::Route* route);
  void start();
  bool activates(const ui::KeyEvent& event);
  void runKey(const QString& id);
  void enterDigit(QChar digit);
  void backspace();
  void cancel();
  void shake();
  void startCountdown(qint64 remainingMs);
  void onLockTick();
  void endCountdown();
  void refreshKeys();
  bool closingKeyHeld() const;
  void moveFocus(int dRow, int dCol);
  QCoro::Task<void> submit();
  QCoro::Task<void> verifyStep(QString pin);
  void createStep(const QString& pin);
  QCoro::Task<void> finish(QVariant result);
  QCoro::Task<void> nextFrame();

  DialogHost _host;
  ParentalService& _service;
  PinPadMode _mode;
  QString _reason;
  AppLocalizations _l10n;
  QPointer<ui::Route> _route;
  QString _digits;
  QString _firstPin;
  int _step = 0;
  PinPadError _error = PinPadError::none;
  int _lockoutSeconds = 0;
  bool _busy = false;
  bool _closing = false;
  int _shakeCount = 0;
  qint64 _openedAtMs = 0;
  QSet<ui::LogicalKey> _keysDown;
  QSet<ui::LogicalKey> _heldAtOpen;
  std::unique_ptr<platform::Timer> _lockTimer;
  // Keys before the pad's own node (members go first), so teardown reaches no half-made pad.
  std::vector<std::unique_ptr<PinPadKey>> _keys;
};

}  // namespace ombrix::kit
