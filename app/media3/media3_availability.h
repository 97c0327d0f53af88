#pragma once
// Whether the native player exists in this run. Once found missing it stays so until the
// application restarts. Process-wide, UI thread.
#include <QString>
#include <optional>

namespace ombrix {

class Media3Availability {
public:
  static bool available();
  static std::optional<QString> reason();  // the first reason it was found missing
  static void markUnavailable(const QString& reason);
  static void resetForTests();
};

}  // namespace ombrix
