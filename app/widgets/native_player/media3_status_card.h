#pragma once
// The full-screen card a native-player screen shows over the picture when playback failed for
// good: icon, title, body, up to three buttons (try again, the compatible player, back) and a
// small technical line. The card routes the remote's keys among its buttons: Back and Escape
// run the back action once per key-down, arrows move with wrap-around (mirrored right to
// left), and OK runs the focused button only once the buttons have been up for 400 ms, so the
// press that failed the stream cannot also pick an answer. The screen owns the card.
#include <QObject>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

#include "l10n/app_localizations.h"
#include "media3/media3_live_records.h"
#include "ui/engine/key_event.h"

namespace ombrix::nativeplayer {

// Back or Escape; the four arrows, by logical key or by key code (a remote whose arrows arrive
// with only their code still moves the focus).
bool isBackKey(const ui::KeyEvent& event);
bool isArrowKey(const ui::KeyEvent& event);

class Media3StatusCard : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString body READ body CONSTANT)
  Q_PROPERTY(QString detail READ detail CONSTANT)
  Q_PROPERTY(QVariantList buttons READ buttonsVariant CONSTANT)
  Q_PROPERTY(int focus READ focus NOTIFY focusChanged)  // position in the buttons, -1 none
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)

public:
  static constexpr qint64 kArmMs = 400;
  using Action = std::function<void()>;

  struct Options {
    bool offerStandard = false;
    Action onBack;
    Action onRetry;
    Action onUseStandard;  // empty: the standard player is not offered
    bool vod = false;
    bool useStandardFirst = false;
    bool rightToLeft = false;
  };

  enum class Role { retry, standard, back };
  struct Button {
    Role role;
    QString label;
    QString key;       // "media3-card-retry", "media3-card-standard", "media3-card-back"
    bool highlighted;  // the primary (first) button
  };

  static std::unique_ptr<Media3StatusCard> forFailure(const AppLocalizations& texts, const Media3Failure& failure,
                                                      Options options);
  // "W:<category> <code> http=<status|na> step=<step>".
  static QString detailLine(const Media3Failure& failure);

  QString title() const { return _title; }
  QString body() const { return _body; }
  QString detail() const { return _detail; }
  bool rightToLeft() const { return _rtl; }
  const std::vector<Button>& buttons() const { return _buttons; }
  QVariantList buttonsVariant() const;
  bool offersStandard() const;
  int focus() const { return _focus; }
  bool armed() const;

  // The screen's "after the first frame": the primary button takes focus unless one has it.
  void start();
  // Focus the primary button (the screen's answer to keys it gets while the card is up).
  void focusPrimary();
  // Handled for what the card and its focused button take; Ignored otherwise.
  ui::KeyResult handleKey(const ui::KeyEvent& event);
  // A tap runs the button at once.
  Q_INVOKABLE void tap(int index);

signals:
  void focusChanged();

private:
  Media3StatusCard() = default;
  void run(int index);
  void setFocus(int index);

  QString _title, _body, _detail;
  std::vector<Button> _buttons;
  Options _options;
  bool _rtl = false;
  int _focus = -1;
  qint64 _builtAt = 0;
};

}  // namespace ombrix::nativeplayer
