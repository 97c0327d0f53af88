#pragma once
// Secrets at rest: per-user protection of stored passwords. On Linux AES-256-GCM with a
// random per-user key in a 0600 file of the app's configuration directory; on Windows the
// system's per-user protection. Tampered or foreign data fails cleanly, never silently
// falls back to clear text.
#include <QByteArray>
#include <QString>
#include <optional>

namespace ombrix::platform {

class Secrets {
public:
  static QByteArray protect(const QByteArray& plain);
  static std::optional<QByteArray> unprotect(const QByteArray& sealed);

  // Text form used inside JSON documents: "enc1:" + Base64 of the sealed bytes.
  // An empty input stays empty (nothing to protect).
  static QString protectText(const QString& plain);
  // Returns nullopt when the text is sealed but cannot be opened. A text without the
  // "enc1:" prefix is a legacy clear value and is returned as it is.
  static std::optional<QString> unprotectText(const QString& stored);
  static bool isProtectedText(const QString& stored);

  // Test hook: use this key file instead of the default location.
  static void setKeyFileForTests(const QString& path);
};

}  // namespace ombrix::platform
