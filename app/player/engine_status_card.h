#pragma once
// The full-screen card a player puts over its picture when playback cannot go on: the
// engine-stuck form (close the app, or go back) and the stream-stalled form (retry, or go
// back). Two buttons driven by the remote: arrows switch between them, OK runs the focused
// one once the card has been up for 400 ms (so a held OK cannot close the app), Back always
// runs the back action. EngineStatusCard.qml draws it; a tap runs a button at once.
#include <QObject>
#include <functional>
#include <memory>

#include "l10n/app_localizations.h"
#include "ui/engine/key_event.h"

namespace ombrix::player {

class EngineStatusCard : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString form READ form CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString body READ body CONSTANT)
  Q_PROPERTY(QString primaryLabel READ primaryLabel CONSTANT)
  Q_PROPERTY(QString backLabel READ backLabel CONSTANT)
  Q_PROPERTY(QString detail READ detail CONSTANT)
  Q_PROPERTY(int focus READ focus NOTIFY focusChanged)

public:
  static constexpr qint64 kArmMs = 400;
  using Action = std::function<void()>;

  // The engine is stuck: the primary button closes the app (closeApp).
  static std::unique_ptr<EngineStatusCard> wedged(const AppLocalizations& texts, QString detail, Action onBack,
                                                  Action closeApp);
  // A live stream stopped responding: the primary button retries.
  static std::unique_ptr<EngineStatusCard> stalled(const AppLocalizations& texts, Action onBack, Action onRetry);

  QString form() const { return _form; }
  QString title() const { return _title; }
  QString body() const { return _body; }
  QString primaryLabel() const { return _primaryLabel; }
  QString backLabel() const { return _backLabel; }
  QString detail() const { return _detail; }
  int focus() const { return _focus; }  // 0 the primary button, 1 the back button
  bool armed() const;

  // Handled for what the card takes (Back, arrows, an armed activation); Ignored otherwise.
  ui::KeyResult handleKey(const ui::KeyEvent& event);
  Q_INVOKABLE void tapPrimary();
  Q_INVOKABLE void tapBack();

signals:
  void focusChanged();

private:
  EngineStatusCard() = default;
  QString _form, _title, _body, _primaryLabel, _backLabel, _detail;
  Action _primary, _back;
  int _focus = 0;
  qint64 _shownAt = 0;
};

}  // namespace ombrix::player
