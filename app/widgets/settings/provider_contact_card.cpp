/*
 * Reads the seller's details once at construction and opens the contact links when a card is
 * activated. Each activation builds its link from the stored phone or Telegram text and hands it
 * to the launcher supplied by the owner. Launches that report success are counted in _opened; only
 * the WhatsApp path tells the user about a failure.
 */
#include "widgets/settings/provider_contact_card.h"

#include <QFileInfo>

#include "screens/settings/settings_rules.h"
#include "ui/images/cached_image_provider.h"
#include "ui/kit/app_snackbar.h"

namespace ombrix::widgets {

ProviderContactCardModel::ProviderContactCardModel(std::optional<QMap<QString, QString>> seller,
                                                   AppLocalizations strings, Launcher launcher, QObject* parent)
    : QObject(parent),
      _strings(std::move(strings)),
      _launcher(std::move(launcher)),
      _whatsFocus(std::make_unique<kit::RepeatInertFocus>()),
      _teleFocus(std::make_unique<kit::RepeatInertFocus>()),
      _whatsCard(std::make_unique<kit::GlowFocusCardModel>(_whatsFocus.get())),
      _teleCard(std::make_unique<kit::GlowFocusCardModel>(_teleFocus.get())) {
  // Without a seller every text stays empty, which makes visible(), hasPhone() and hasTelegram()
  // false. A missing map key likewise reads as an empty string.
  if (seller) {
    const auto& m = *seller;
    _storeName = m.value(QStringLiteral("store_name")).trimmed();
    _phone = m.value(QStringLiteral("phone")).trimmed();
    _message = m.value(QStringLiteral("message")).trimmed();
    _email = m.value(QStringLiteral("support_email")).trimmed();
    _telegram = m.value(QStringLiteral("telegram")).trimmed();
    const QString file = m.value(QStringLiteral("logo_file"));
    const QString logo = m.value(QStringLiteral("logo")).trimmed();
    if (!file.isEmpty()) {
      // A cached file wins; the address is never fetched then (a vanished file: the monogram).
      if (QFileInfo(file).isFile()) _logoSource = QUrl::fromLocalFile(file).toString();
    } else if (logo.startsWith(QLatin1String("https://")) || logo.startsWith(QLatin1String("http://"))) {
      // A logo with neither web prefix leaves _logoSource empty.
      _logoSource = ui::CachedImageProvider::sourceFor(QStringLiteral("logo"), logo, QString());
    }
  }
  connect(_whatsCard.get(), &kit::GlowFocusCardModel::activated, this, [this] { openWhatsApp(); });
  connect(_teleCard.get(), &kit::GlowFocusCardModel::activated, this, [this] { openTelegram(); });
}

ProviderContactCardModel::~ProviderContactCardModel() = default;

QString ProviderContactCardModel::monogram() const { return screens::sellerMonogram(_storeName); }

QVariantMap ProviderContactCardModel::texts() const {
  return {{QStringLiteral("yourProvider"), _strings.yourProvider().toUpper()},
          {QStringLiteral("email"), _strings.emailOptional()},
          {QStringLiteral("tapToContact"), _strings.tapToContactYourProvider()},
          {QStringLiteral("telegram"), _strings.telegramSupport()}};
}

void ProviderContactCardModel::openWhatsApp() {
  const std::optional<QUrl> url = screens::whatsAppLaunchUrl(_phone);
  // With no link to open the press ends silently; the snack below is kept for launches that were
  // tried and failed.
  if (!url) return;
  bool ok = false;
  try {
    // The checks run left to right: an empty std::function is never called, and open runs only
    // after canOpen has agreed.
    ok = _launcher.canOpen && _launcher.canOpen(*url) && _launcher.open && _launcher.open(*url);
  } catch (...) {
    // An exception from the launcher counts as a failed launch, so it stays inside this handler
    // and the user still gets the snack.
    ok = false;
  }
  if (ok) ++_opened;
  else kit::showTovraSnack(_strings.couldNotOpenWhatsApp());
}

void ProviderContactCardModel::openTelegram() {
  // Only a Telegram https link is opened; a failure is not reported.
  const std::optional<QUrl> url = screens::telegramLaunchUrl(_telegram);
  // Unlike WhatsApp, canOpen is not asked here, so a launcher with only open set is enough.
  if (!url || !_launcher.open) return;
  try {
    if (_launcher.open(*url)) ++_opened;
  } catch (...) {
  }
}

}  // namespace ombrix::widgets
