/*
 * Answers the parental guard's PIN request by showing the kit's PIN pad with the stored host and
 * service, and returns the awaited result.
 */
#include "main/pin_pad_prompter.h"

#include "l10n/app_localizations.h"
#include "ui/kit/pin_pad_dialog.h"

namespace ombrix {

PinPadPrompter::PinPadPrompter(kit::DialogHost host, ParentalService& service,
                               std::function<AppLocalizations()> texts)
    : _host(host), _service(service), _texts(std::move(texts)) {}

platform::Task<bool> PinPadPrompter::verify(QPointer<QObject> context, QString title) {
  // Fetched for each prompt, so a language change since construction shows; English without a
  // callback.
  AppLocalizations texts = _texts ? _texts() : AppLocalizations::forLanguageCode(QStringLiteral("en"));
  QCoro::Task<bool> asked = kit::PinPadModel::verify(_host, _service, std::move(texts), context, std::move(title));
  const bool ok = co_await asked;
  co_return ok;
}

}  // namespace ombrix
