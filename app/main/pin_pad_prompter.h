#pragma once
// The parental guard's one prompt in the running program: the PIN pad on the root navigator,
// in the language the application shows.
#include "services/storage/parental_guard.h"
#include "ui/kit/guarded_dialog_route.h"

#include <functional>

namespace ombrix {

class AppLocalizations;

class PinPadPrompter : public PinPrompter {
public:
  PinPadPrompter(kit::DialogHost host, ParentalService& service, std::function<AppLocalizations()> texts);
  platform::Task<bool> verify(QPointer<QObject> context, QString title) override;

private:
  kit::DialogHost _host;
  ParentalService& _service;
  std::function<AppLocalizations()> _texts;
};

}  // namespace ombrix
