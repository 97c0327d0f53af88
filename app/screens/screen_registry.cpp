/*
 * Holds one map from screen name to opener for the whole process; registration edits it, and
 * opening looks a name up and calls what it finds.
 */
#include "screens/screen_registry.h"

#include <QHash>

namespace ombrix::screens {
namespace {
QHash<QString, ScreenOpener>& table() {
  static QHash<QString, ScreenOpener> openers;
  return openers;
}
}  // namespace

// Registering a name again replaces its opener; an empty function removes the name.
void registerScreen(const QString& name, ScreenOpener opener) {
  if (opener)
    table().insert(name, std::move(opener));
  else
    table().remove(name);
}

bool canOpen(const QString& name) { return table().contains(name); }

bool openScreen(const QString& name, const ScreenContext& context) {
  const auto it = table().constFind(name);
  if (it == table().constEnd()) return false;
  // A copy: the opener may register or clear screens itself.
  const ScreenOpener opener = it.value();
  opener(context);
  return true;
}

void clearScreensForTests() { table().clear(); }

}  // namespace ombrix::screens
