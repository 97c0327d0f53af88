/*
 * Gives the openers their strings, read from the application's provider at each call.
 */
#include "main/opener_support.h"

#include "main/app_services.h"
#include "providers/app_provider.h"

namespace ombrix::screens {

AppLocalizations openerStrings(const ScreenContext& context) {
  return context.app ? context.app->provider().strings() : AppLocalizations(QLocale(QLocale::English));
}

}  // namespace ombrix::screens
