#pragma once
// Deployment settings: the backend API base, its API key and the maker's web base. Read from
// the environment first (OMBRIX_API_BASE, OMBRIX_API_KEY, OMBRIX_WEB_BASE; any other name
// as OMBRIX_<NAME>), then from "settings.json" in AppDirs::config(). Never compiled in.
// The API key must never be logged.
#include <QString>

namespace ombrix::platform {

class AppSettings {
public:
  // Functions base ending in "/functions/v1", without a trailing slash; empty when unset.
  static QString apiBase();
  static QString apiKey();
  // The maker's web site base, without a trailing slash; empty when unset.
  static QString webBase();

  // Any string setting by its file key (lower snake case, e.g. "probe_url"): environment
  // OMBRIX_PROBE_URL first, then the file's "probe_url". fallback when neither has it.
  static QString value(const QString& name, const QString& fallback = {});

  // Path of the settings file (AppDirs::config()/settings.json).
  static QString filePath();
};

}  // namespace ombrix::platform
