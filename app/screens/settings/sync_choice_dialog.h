#pragma once
// A small modal list of choices (the merge question before a code is claimed, a linked
// device's actions, the parental management rows): one focusable card per choice, one of them
// focused first, Back meaning no choice. Presses in its first 400 ms are ignored so that an
// OK that belonged to the screen underneath cannot pick; it closes once. SyncChoiceDialog.qml
// draws it.
#include <QColor>
#include <QPointer>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

#include "l10n/app_localizations.h"
#include "platform/async.h"
#include "platform/timer.h"
#include "services/cloudsync/cloudsync_service.h"
#include "ui/engine/view_model.h"
#include "ui/kit/glow_focus_card.h"
#include "ui/kit/guarded_dialog_route.h"
#include "ui/kit/repeat_inert_focus.h"
#include "ui/kit/tovra_tokens.h"

namespace ombrix::screens {

// One choice; an invalid value stands for cancel.
struct SyncChoice {
  QVariant value;
  QString icon;
  QString label;
  std::optional<QColor> accent;
  QString key;
};

struct SyncChoiceOptions {
  QString icon;
  kit::TovraTone tone = kit::TovraTone::info;
  QString title;
  QString body;
  std::vector<SyncChoice> choices;
  int initialIndex = 0;
  int maxWidth = 480;
};

inline constexpr QRgb kSyncChoiceBarrier = 0xB3000000;
inline constexpr QRgb kDangerRed = 0xFFFF3B3B;

class SyncChoiceDialog : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString body READ body CONSTANT)
  Q_PROPERTY(QString icon READ icon CONSTANT)
  Q_PROPERTY(QString tone READ tone CONSTANT)
  Q_PROPERTY(int maxWidth READ maxWidth CONSTANT)
  // One map per choice: key, icon, label, accent ("" without), card.
  Q_PROPERTY(QVariantList choices READ choiceList CONSTANT)
  Q_PROPERTY(bool armed READ armed NOTIFY armedChanged)
  Q_PROPERTY(int focusIndex READ focusIndex NOTIFY focusChanged2)

public:
  static constexpr int kArmMs = 400;

  explicit SyncChoiceDialog(SyncChoiceOptions options);
  ~SyncChoiceDialog() override;

  static QUrl viewUrl();
  // The value of the chosen card; an invalid QVariant for Back, cancel or a dialog that went.
  static platform::Task<QVariant> show(kit::DialogHost host, SyncChoiceOptions options,
                                       SyncChoiceDialog** opened = nullptr);

  QString title() const { return _o.title; }
  QString body() const { return _o.body; }
  QString icon() const { return _o.icon; }
  QString tone() const { return kit::tovraToneName(_o.tone); }
  int maxWidth() const { return _o.maxWidth; }
  QVariantList choiceList() const;
  bool armed() const { return _armed; }
  int focusIndex() const;
  int count() const { return int(_cards.size()); }
  Q_INVOKABLE void tap(int index);

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;

signals:
  void armedChanged();
  void focusChanged2();

private:
  void pick(int index);
  void close(const QVariant& value);

  SyncChoiceOptions _o;
  bool _armed = false;
  bool _closed = false;
  QPointer<ui::Route> _route;
  std::unique_ptr<platform::Timer> _armTimer;
  std::vector<std::unique_ptr<kit::RepeatInertFocus>> _focus;
  std::vector<std::unique_ptr<kit::GlowFocusCardModel>> _cards;
};

// The merge question asked before a code is claimed: merge, shared lists only, or none.
platform::Task<std::optional<MergeChoice>> showQuickPairMerge(kit::DialogHost host, AppLocalizations s,
                                                              SyncChoiceDialog** opened = nullptr);

}  // namespace ombrix::screens
