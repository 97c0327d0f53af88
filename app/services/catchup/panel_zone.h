#pragma once
// The provider panel's time zone as catch-up uses it.
#include <QString>
#include <optional>

#include "platform/json.h"

namespace ombrix {

class PanelZone {
public:
  // A time-zone name such as "Europe/Berlin": a text of 1 to 64 characters of the form
  // letter, then [A-Za-z0-9_+-], with up to three "/"-separated parts; else none.
  static std::optional<QString> cleanName(const platform::OJson& value);
};

}  // namespace ombrix
