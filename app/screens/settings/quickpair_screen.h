#pragma once
// The quick-pair dialog: links two devices into one sync group with a six-character code.
// Show-code mode asks the sync engine for a code, shows it with a live countdown and watches
// the group's device list (every 6 s) until another device has joined; an expired code is
// never shown as live (its boxes go blank). Enter-code mode takes the code from the code
// keypad (TV) or a text field, asks the merge question when needed and claims the code.
// QuickPairScreen.qml draws it.
#include <QPointer>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "l10n/app_localizations.h"
#include "platform/async.h"
#include "platform/timer.h"
#include "services/cloudsync/cloudsync_service.h"
#include "ui/engine/text_field_model.h"
#include "ui/engine/view_model.h"
#include "ui/kit/code_keypad.h"
#include "ui/kit/glow_focus_card.h"
#include "ui/kit/guarded_dialog_route.h"
#include "ui/kit/repeat_inert_focus.h"
#include "ui/kit/tovra_settings_tile.h"
#include "ui/kit/tv_search_field.h"

namespace ombrix::screens {

class SyncChoiceDialog;

struct QuickPairDeps {
  CloudSyncService* service = nullptr;  // none: CloudSyncService::instance()
  std::function<AppLocalizations()> strings;
  kit::DialogHost dialogs;
  // The device's TV flag and calm interface (defaults: the device facts).
  std::optional<bool> tv;
  std::optional<bool> calmUi;
  // Plain clipboard text (default: the kit's clipboard hook).
  std::function<std::optional<QString>()> clipboard;
};

// A button of the dialog ("New code", "Done", "Connect").
class QuickPairButton : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* card READ card CONSTANT)
  Q_PROPERTY(bool focused READ focused NOTIFY changed)
  Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
  Q_PROPERTY(QString label READ label NOTIFY changed)
  Q_PROPERTY(QString icon READ icon CONSTANT)
  Q_PROPERTY(bool primary READ primary CONSTANT)
  Q_PROPERTY(QString key READ key CONSTANT)

public:
  QuickPairButton(QString key, QString icon, bool primary);
  kit::RepeatInertFocus& focus() { return *_focus; }
  QObject* card() const { return _card.get(); }
  bool focused() const { return _focus->focused(); }
  bool enabled() const { return _enabled; }
  void setEnabled(bool on);
  QString label() const { return _label; }
  void setLabel(const QString& label);
  QString icon() const { return _icon; }
  bool primary() const { return _primary; }
  QString key() const { return _key; }

signals:
  void changed();
  void pressed();

private:
  QString _key, _icon, _label;
  bool _primary = false;
  bool _enabled = true;
  std::unique_ptr<kit::RepeatInertFocus> _focus;
  std::unique_ptr<kit::GlowFocusCardModel> _card;
};

class QuickPairScreen : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(bool showCode READ showCode CONSTANT)
  Q_PROPERTY(bool tv READ tv CONSTANT)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)
  // Six characters (blank where none); always left to right.
  Q_PROPERTY(QStringList boxes READ boxes NOTIFY changed)
  // The box where the next character goes (enter-code on a TV), -1 for none.
  Q_PROPERTY(int activeBox READ activeBox NOTIFY changed)
  Q_PROPERTY(QString countdownText READ countdownText NOTIFY countdownChanged)
  Q_PROPERTY(bool expired READ expired NOTIFY changed)
  Q_PROPERTY(bool waiting READ waiting NOTIFY changed)
  // "warn", "danger" or "" (no line).
  Q_PROPERTY(QString statusTone READ statusTone NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(bool connecting READ connecting NOTIFY changed)
  Q_PROPERTY(int shakeCount READ shakeCount NOTIFY changed)
  Q_PROPERTY(QObject* newCode READ newCodeButton CONSTANT)
  Q_PROPERTY(QObject* done READ doneButton CONSTANT)
  Q_PROPERTY(QObject* connect READ connectButton CONSTANT)
  Q_PROPERTY(QObject* back READ backChip CONSTANT)
  Q_PROPERTY(QObject* keypad READ keypadObject CONSTANT)
  Q_PROPERTY(QObject* field READ fieldObject CONSTANT)
  Q_PROPERTY(QObject* fieldText READ fieldTextObject CONSTANT)
  Q_PROPERTY(QString focusId READ focusId NOTIFY focusIdChanged)

public:
  static constexpr int kPollEveryTicks = 6;
  static constexpr QRgb kBarrier = 0xCC000000;

  QuickPairScreen(QuickPairDeps deps, bool showCode);
  ~QuickPairScreen() override;

  static QUrl viewUrl();
  // Readiness, the one-time privacy notice, then the dialog; true when the devices were linked
  // through it (the "Devices linked" snack is shown then).
  static platform::Task<bool> showQuickPair(QuickPairDeps deps, bool showCode, std::function<bool()> openerAlive = {},
                                            QuickPairScreen** opened = nullptr);

  bool showCode() const { return _showCode; }
  bool tv() const { return _tv; }
  QVariantMap texts() const;
  QStringList boxes() const;
  int activeBox() const;
  QString countdownText() const;
  int countdown() const { return _countdown; }
  bool expired() const { return _expired; }
  bool waiting() const { return _code && !_expired; }
  QString statusTone() const;
  QString statusText() const;
  bool connecting() const { return _connecting; }
  int shakeCount() const { return _shake; }
  bool closing() const { return _closing; }
  const std::optional<QString>& shownCode() const { return _code; }
  const QString& entered() const { return _entered; }
  bool limitShown() const;
  bool pollingStopped() const { return _pollStopped; }
  std::optional<int> baseline() const { return _baseline; }
  QuickPairButton& newCode() { return *_newCode; }
  QuickPairButton& doneButtonRef() { return *_done; }
  QuickPairButton& connectRef() { return *_connect; }
  QObject* newCodeButton() const { return _newCode.get(); }
  QObject* doneButton() const { return _done.get(); }
  QObject* connectButton() const { return _connect.get(); }
  QObject* backChip() const { return _back.get(); }
  QObject* keypadObject() const { return _keypad.get(); }
  kit::CodeKeypadModel* keypad() const { return _keypad.get(); }
  QObject* fieldObject() const { return _field.get(); }
  QObject* fieldTextObject() const { return _text.get(); }
  kit::TvSearchFieldModel* field() const { return _field.get(); }
  // "new-code", "done", "connect", "back", "keypad", "field" or "".
  QString focusId() const;

  // Show-code mode: asks for a code (also "New code").
  void start();
  // Enter-code mode: the keypad's and field's callbacks.
  void onChar(const QString& character);
  void onBackspace();
  void onPaste();
  void onTyped(const QString& text);
  void connectCode();
  void reject();
  // Done, the back chip, Back, Escape and refused pops.
  void back();

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;

signals:
  void changed();
  void countdownChanged();
  void focusIdChanged();

private:
  static platform::Task<void> startFlow(QPointer<QuickPairScreen> self, CloudSyncService* service);
  static platform::Task<void> pollFlow(QPointer<QuickPairScreen> self, CloudSyncService* service);
  static platform::Task<void> connectFlow(QPointer<QuickPairScreen> self, CloudSyncService* service, QString code);
  void onTick();
  void poll();
  void linked();
  void close(bool result);
  void setStatus(std::function<QString(const AppLocalizations&)> status);
  void syncButtons();
  bool popAllowed() const;
  CloudSyncService& service() const;
  AppLocalizations strings() const { return _deps.strings(); }

  QuickPairDeps _deps;
  bool _showCode;
  bool _tv;
  bool _calm;
  QPointer<ui::Route> _route;
  std::function<QString(const AppLocalizations&)> _status;
  bool _closing = false;
  int _shake = 0;
  // show-code
  std::optional<QString> _code;
  std::unique_ptr<platform::Timer> _ticker;
  int _ticks = 0;
  int _secondsLeft = 0;
  qint64 _expiresAtMs = 0;
  int _countdown = 0;
  bool _expired = false;
  bool _starting = false;
  bool _limit = false;
  bool _pollStopped = false;
  bool _pollRunning = false;
  std::optional<int> _baseline;
  // enter-code
  QString _entered;
  bool _connecting = false;
  // Component models before the screen's own node goes (members are destroyed first).
  std::unique_ptr<kit::TovraBackChipModel> _back;
  std::unique_ptr<QuickPairButton> _newCode;
  std::unique_ptr<QuickPairButton> _done;
  std::unique_ptr<QuickPairButton> _connect;
  std::unique_ptr<kit::CodeKeypadModel> _keypad;
  std::unique_ptr<ui::TextFieldModel> _text;
  std::unique_ptr<kit::TvSearchFieldModel> _field;
};

}  // namespace ombrix::screens
