#pragma once
// The kit's confirmation dialog: an icon badge, a title, a body, optional "removes" and
// "keeps" lists, and Cancel / Confirm buttons. By default it opens with focus on Cancel and
// ignores its buttons for its first 400 ms, so the OK that opened it (its repeats and its
// release) cannot confirm; a question opened by another key may start on Confirm and take OK
// at once. Back closes it with false at once. TovraConfirmDialog.qml draws it.
#include "platform/timer.h"
#include "ui/engine/view_model.h"
#include "ui/kit/glow_focus_card.h"
#include "ui/kit/guarded_dialog_route.h"
#include "ui/kit/repeat_inert_focus.h"
#include "ui/kit/tovra_tokens.h"

#include <QColor>
#include <QPointer>
#include <QStringList>
#include <algorithm>
#include <memory>

namespace ombrix::kit {

struct ConfirmOptions {
  QString title;
  QString body;
  QString confirmLabel;
  QString cancelLabel;
  QString icon;
  TovraTone tone = TovraTone::brand;
  bool destructive = true;
  QStringList keeps;
  QStringList removes;
  // The list headers ("confirmRemovesHeader", "confirmKeepsHeader").
  QString removesHeader = QStringLiteral("This will remove");
  QString keepsHeader = QStringLiteral("This will not remove");
  // Where focus starts, and whether the buttons wait out the opening OK. Only a dialog that
  // no OK can have opened (the exit question opens on Back) may start on Confirm unarmed.
  bool focusConfirm = false;
  bool armDelay = true;
};

inline constexpr QRgb kConfirmDanger = 0xFFFF3B3B;
inline constexpr QRgb kPromptBarrier = 0xB3000000;

class TovraConfirmDialog : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString body READ body CONSTANT)
  Q_PROPERTY(QString icon READ icon CONSTANT)
  Q_PROPERTY(QString tone READ toneName CONSTANT)
  Q_PROPERTY(QStringList removes READ removes CONSTANT)
  Q_PROPERTY(QStringList keeps READ keeps CONSTANT)
  Q_PROPERTY(QString removesHeader READ removesHeader CONSTANT)
  Q_PROPERTY(QString keepsHeader READ keepsHeader CONSTANT)
  Q_PROPERTY(QString confirmLabel READ confirmLabel CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  Q_PROPERTY(bool destructive READ destructive CONSTANT)
  Q_PROPERTY(bool armed READ armed NOTIFY armedChanged)
  Q_PROPERTY(QObject* cancelButton READ cancelButton CONSTANT)
  Q_PROPERTY(QObject* confirmButton READ confirmButton CONSTANT)
  Q_PROPERTY(QString focusId READ focusId NOTIFY focusIdChanged)
  Q_PROPERTY(double scrollY READ scrollY NOTIFY scrollChanged)
  Q_PROPERTY(bool scrollable READ scrollable NOTIFY scrollChanged)

public:
  static constexpr int kArmMs = 400;
  // How far one Up or Down moves text that is taller than the dialog.
  static constexpr double kScrollStep = 56;

  explicit TovraConfirmDialog(ConfirmOptions options);
  ~TovraConfirmDialog() override;

  // Pushes the dialog on the host's navigator: true only when Confirm closed it.
  static QCoro::Task<bool> show(DialogHost host, ConfirmOptions options, TovraConfirmDialog** opened = nullptr);

  QString title() const { return _o.title; }
  QString body() const { return _o.body; }
  QString icon() const { return _o.icon; }
  QString toneName() const { return tovraToneName(_o.tone); }
  QStringList removes() const { return _o.removes; }
  QStringList keeps() const { return _o.keeps; }
  QString removesHeader() const { return _o.removesHeader; }
  QString keepsHeader() const { return _o.keepsHeader; }
  QString confirmLabel() const { return _o.confirmLabel; }
  QString cancelLabel() const { return _o.cancelLabel; }
  bool destructive() const { return _o.destructive; }
  bool armed() const { return _armed; }
  QObject* cancelButton() const { return _cancel.get(); }
  QObject* confirmButton() const { return _confirm.get(); }
  // "cancel", "confirm" or "".
  QString focusId() const;
  // The confirm button's colour: red when destructive, else the tone's.
  Q_INVOKABLE QColor confirmColour(const QColor& brandAccent) const;

  // The text above the buttons scrolls when it is taller than the room the dialog has: the
  // view reports both heights, Up and Down move it (focus stays on the buttons), and a
  // pointer drag reports where it left it.
  Q_INVOKABLE void setScrollExtent(double contentHeight, double viewportHeight);
  Q_INVOKABLE void scrollTo(double y);
  double scrollY() const { return _scrollY; }
  double maxScroll() const { return std::max(0.0, _contentHeight - _viewportHeight); }
  bool scrollable() const { return maxScroll() > 0.5; }

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;

signals:
  void armedChanged();
  void focusIdChanged();
  void scrollChanged();

private:
  void press(bool confirm);
  void close(bool value);

  ConfirmOptions _o;
  bool _armed = false;
  bool _closed = false;
  double _contentHeight = 0;
  double _viewportHeight = 0;
  double _scrollY = 0;
  QPointer<ui::Route> _route;
  std::unique_ptr<platform::Timer> _armTimer;
  std::unique_ptr<RepeatInertFocus> _cancelFocus;
  std::unique_ptr<RepeatInertFocus> _confirmFocus;
  std::unique_ptr<GlowFocusCardModel> _cancel;
  std::unique_ptr<GlowFocusCardModel> _confirm;
};

// The confirmation dialog as screens call it.
QCoro::Task<bool> showTovraConfirm(DialogHost host, ConfirmOptions options);

}  // namespace ombrix::kit
