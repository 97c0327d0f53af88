#pragma once
// Whether a home section tile opens its browser, shows a hint, or does nothing.
#include <QString>

namespace ombrix {

enum class SectionGate { open, inert, hint };

struct SectionGateRules {
  // No catalogue items while the device call runs, or no catalogue items with an expired
  // provider account.
  static bool homeCardsUnavailable(bool contentPresent, bool activationInFlight, bool providerExpired);
  // open with items; inert while the cards are unavailable; hint for a section that is not
  // live, movies or series, or when the provider link is invalid; open otherwise (the
  // browser then loads the section itself).
  static SectionGate gate(bool cardsUnavailable, qint64 count, bool providerInvalid, const QString& section);
};

}  // namespace ombrix
