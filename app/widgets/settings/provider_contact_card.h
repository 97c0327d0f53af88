#pragma once
// The seller's contact card on the support screen: name and logo (a monogram when there is
// none), a message, the support e-mail as text, a WhatsApp button built from the phone's
// digits and a Telegram button. Drawn only for white-label sellers with a store name. Only
// https links to WhatsApp's and Telegram's own hosts are ever opened. ProviderContactCard.qml
// draws it.
#include <QMap>
#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "l10n/app_localizations.h"
#include "ui/kit/glow_focus_card.h"
#include "ui/kit/repeat_inert_focus.h"

namespace ombrix::widgets {

class ProviderContactCardModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool visible READ visible CONSTANT)
  Q_PROPERTY(QString storeName READ storeName CONSTANT)
  Q_PROPERTY(QString monogram READ monogram CONSTANT)
  Q_PROPERTY(QString message READ message CONSTANT)
  Q_PROPERTY(QString email READ email CONSTANT)
  Q_PROPERTY(QString phone READ phone CONSTANT)
  Q_PROPERTY(bool hasTelegram READ hasTelegram CONSTANT)
  // A file: URL of the cached logo, or the logo's address through the image cache, or "".
  Q_PROPERTY(QString logoSource READ logoSource CONSTANT)
  Q_PROPERTY(QObject* whatsApp READ whatsAppCard CONSTANT)
  Q_PROPERTY(QObject* telegram READ telegramCard CONSTANT)
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
  // Can the platform open the link, and open it (true when it did).
  struct Launcher {
    std::function<bool(const QUrl&)> canOpen;
    std::function<bool(const QUrl&)> open;
  };

  ProviderContactCardModel(std::optional<QMap<QString, QString>> seller, AppLocalizations strings, Launcher launcher,
                           QObject* parent = nullptr);
  ~ProviderContactCardModel() override;

  bool visible() const { return !_storeName.isEmpty(); }
  QString storeName() const { return _storeName; }
  QString monogram() const;
  QString message() const { return _message; }
  QString email() const { return _email; }
  QString phone() const { return _phone; }
  bool hasTelegram() const { return visible() && !_telegram.isEmpty(); }
  bool hasPhone() const { return visible() && !_phone.isEmpty(); }
  QString logoSource() const { return _logoSource; }
  QObject* whatsAppCard() const { return _whatsCard.get(); }
  QObject* telegramCard() const { return _teleCard.get(); }
  kit::RepeatInertFocus& whatsAppFocus() { return *_whatsFocus; }
  kit::RepeatInertFocus& telegramFocus() { return *_teleFocus; }
  QVariantMap texts() const;

  void openWhatsApp();
  void openTelegram();
  int opened() const { return _opened; }

private:
  QString _storeName, _phone, _message, _email, _telegram, _logoSource;
  AppLocalizations _strings;
  Launcher _launcher;
  int _opened = 0;
  std::unique_ptr<kit::RepeatInertFocus> _whatsFocus;
  std::unique_ptr<kit::RepeatInertFocus> _teleFocus;
  std::unique_ptr<kit::GlowFocusCardModel> _whatsCard;
  std::unique_ptr<kit::GlowFocusCardModel> _teleCard;
};

}  // namespace ombrix::widgets
