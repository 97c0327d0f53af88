/*
 * Applies the home tile rules as a chain of early returns in which the first match decides.
 */
#include "utils/section_gate.h"

namespace ombrix {

bool SectionGateRules::homeCardsUnavailable(bool contentPresent, bool activationInFlight, bool providerExpired) {
  return !contentPresent && (activationInFlight || providerExpired);
}

SectionGate SectionGateRules::gate(bool cardsUnavailable, qint64 count, bool providerInvalid, const QString& section) {
  // Items outrank the other inputs: a count of 1 opens the section even with an invalid provider
  // link.
  if (count >= 1) return SectionGate::open;
  if (cardsUnavailable) return SectionGate::inert;
  const bool known = section == QLatin1String("live") || section == QLatin1String("movies") ||
                     section == QLatin1String("series");
  if (!known || providerInvalid) return SectionGate::hint;
  return SectionGate::open;
}

}  // namespace ombrix
