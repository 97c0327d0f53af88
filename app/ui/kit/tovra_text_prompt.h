#pragma once
// The kit's one-line text prompt: a title, a TV search field in remote mode (editing starts
// at once; on a television in the on-screen keyboard) and Paste / Cancel / Done. Its buttons
// are ignored for the first 400 ms; Back cancels at once. Done answers the text as it is
// (not trimmed), anything else none. TovraTextPrompt.qml draws it.
#include "l10n/app_localizations.h"
#include "platform/timer.h"
#include "ui/engine/text_field_model.h"
#include "ui/engine/view_model.h"
#include "ui/kit/glow_focus_card.h"
#include "ui/kit/guarded_dialog_route.h"
#include "ui/kit/repeat_inert_focus.h"
#include "ui/kit/tv_search_field.h"

#include <QPointer>
#include <memory>
#include <optional>

namespace ombrix::kit {

struct TextPromptOptions {
  QString title;
  QString initialText;
  int maxLength = 40;
  QString hint;
};

class TovraTextPromptDialog : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QObject* field READ fieldObject CONSTANT)
  Q_PROPERTY(QObject* controller READ controllerObject CONSTANT)
  Q_PROPERTY(QObject* pasteButton READ pasteButton CONSTANT)
  Q_PROPERTY(QObject* cancelButton READ cancelButton CONSTANT)
  Q_PROPERTY(QObject* doneButton READ doneButton CONSTANT)
  Q_PROPERTY(QString pasteLabel READ pasteLabel CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  Q_PROPERTY(QString doneLabel READ doneLabel CONSTANT)
  Q_PROPERTY(bool armed READ armed NOTIFY armedChanged)
  Q_PROPERTY(QString focusId READ focusId NOTIFY focusIdChanged)

public:
  static constexpr int kArmMs = 400;

  TovraTextPromptDialog(DialogHost host, TextPromptOptions options, AppLocalizations l10n);
  ~TovraTextPromptDialog() override;

  // The prompt as screens call it: the text on Done (possibly empty), none otherwise.
  static QCoro::Task<std::optional<QString>> show(DialogHost host, TextPromptOptions options, AppLocalizations l10n,
                                                  TovraTextPromptDialog** opened = nullptr);

  QString title() const { return _o.title; }
  TvSearchFieldModel& field() { return *_field; }
  QObject* fieldObject() const { return _field.get(); }
  QObject* controllerObject() const { return _controller.get(); }
  QString text() const { return _controller->text(); }
  QObject* pasteButton() const { return _paste.get(); }
  QObject* cancelButton() const { return _cancel.get(); }
  QObject* doneButton() const { return _done.get(); }
  QString pasteLabel() const { return _l10n.actionPaste(); }
  QString cancelLabel() const { return _l10n.cancel(); }
  QString doneLabel() const { return _l10n.actionDone(); }
  bool armed() const { return _armed; }
  // "field", "paste", "cancel", "done" or "".
  QString focusId() const;

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;

signals:
  void armedChanged();
  void focusIdChanged();

private:
  void done();
  void cancel();
  void pasteClipboard();
  void close(const QVariant& value);

  DialogHost _host;
  TextPromptOptions _o;
  AppLocalizations _l10n;
  bool _armed = false;
  bool _closing = false;
  QPointer<ui::Route> _route;
  std::unique_ptr<platform::Timer> _armTimer;
  std::unique_ptr<ui::TextFieldModel> _controller;
  std::unique_ptr<TvSearchFieldModel> _field;
  std::unique_ptr<RepeatInertFocus> _pasteFocus;
  std::unique_ptr<RepeatInertFocus> _cancelFocus;
  std::unique_ptr<RepeatInertFocus> _doneFocus;
  std::unique_ptr<GlowFocusCardModel> _paste;
  std::unique_ptr<GlowFocusCardModel> _cancel;
  std::unique_ptr<GlowFocusCardModel> _done;
};

}  // namespace ombrix::kit
