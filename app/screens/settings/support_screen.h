/*
 * Declares the page's model and the bundle of dependencies it is built from. The screen keeps its
 * own copy of the bundle and reads its strings, identifier and dialog host from there. QML reaches
 * the card and the back chip as plain object pointers, while focusId is the one property here that
 * announces changes.
 */
#pragma once
// The support page: the device identifier and, for white-label sellers, the seller's contact
// card. SupportScreen.qml draws it.
#include <QPointer>
#include <memory>

#include "l10n/app_localizations.h"
#include "ui/engine/view_model.h"
#include "ui/kit/guarded_dialog_route.h"
#include "ui/kit/tovra_settings_tile.h"
#include "ui/kit/tv_route_back_handler.h"
#include "widgets/settings/provider_contact_card.h"

namespace ombrix::screens {

struct SupportDeps {
  std::function<AppLocalizations()> strings;
  kit::DialogHost dialogs;
  QString mac;
  // Without a value there is no seller to show; it is passed as it is to the card, which decides
  // which buttons exist.
  std::optional<QMap<QString, QString>> seller;
  widgets::ProviderContactCardModel::Launcher launcher;
  // Borrowed: the screen only passes the pointer on to QML, so the object has to outlive the page.
  QObject* appStatus = nullptr;
};

class SupportScreen : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
  Q_PROPERTY(QString mac READ mac CONSTANT)
  Q_PROPERTY(QObject* card READ cardObject CONSTANT)
  Q_PROPERTY(QObject* back READ backObject CONSTANT)
  Q_PROPERTY(QObject* appStatus READ appStatus CONSTANT)
  Q_PROPERTY(QString focusId READ focusId NOTIFY focusIdChanged)

public:
  explicit SupportScreen(SupportDeps deps, QObject* parent = nullptr);
  ~SupportScreen() override;

  static QUrl viewUrl();
  static SupportScreen* open(SupportDeps deps);

  QVariantMap texts() const;
  QString mac() const { return _deps.mac; }
  QObject* cardObject() const { return _card.get(); }
  widgets::ProviderContactCardModel& card() { return *_card; }
  QObject* backObject() const { return _back.get(); }
  QObject* appStatus() const { return _deps.appStatus; }
  // "whatsapp", "telegram", "back" or "".
  QString focusId() const;
  void focusInitial();

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;

signals:
  void focusIdChanged();

private:
  SupportDeps _deps;
  std::unique_ptr<kit::TvRouteBackHandler> _backHandler;
  // Turns null by itself when the route is destroyed, so it must be tested before each use.
  QPointer<ui::Route> _route;
  std::unique_ptr<kit::TovraBackChipModel> _back;
  // Its buttons' focus nodes are attached to the focus node inherited from the base class; as a
  // member, the card is destroyed before that node.
  std::unique_ptr<widgets::ProviderContactCardModel> _card;
};

}  // namespace ombrix::screens
