#pragma once
// What the splash learned at start-up that home shows: the text of a failed init, so home
// opens with its error banner and Retry instead of a spinner that never ends.
#include <QString>
#include <optional>

namespace ombrix {

struct HomeStartup {
  static void setInitError(const QString& text);
  static void clearInitError();
  static std::optional<QString> initError();
};

}  // namespace ombrix
