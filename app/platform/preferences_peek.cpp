/*
 * Looks up one key in a SQLite store through a short-lived read-only connection, with every
 * failure along the way ending in the same nullopt.
 */
#include "platform/preferences_peek.h"

#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

namespace ombrix::platform {

std::optional<QString> peekStoredString(const QString& filePath, const QString& key) {
  if (!QFileInfo(filePath).isFile()) return std::nullopt;
  // Read-only, and every byte that could end or change the path escaped.
  const QByteArray uri =
      "file:" + QUrl::toPercentEncoding(filePath, "/") + "?mode=ro";
  sqlite3* db = nullptr;
  std::optional<QString> out;
  if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) ==
      SQLITE_OK) {
    // If a lock blocks the read, SQLite retries for about 200 ms, then the step fails and the
    // result stays empty.
    sqlite3_busy_timeout(db, 200);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT type, value FROM prefs WHERE key = ?1", -1, &st, nullptr) == SQLITE_OK) {
      const QByteArray utf8 = key.toUtf8();
      sqlite3_bind_text(st, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
      // Type 1 is text in the store's format.
      if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) == 1) {
        // Fetch the text first: the byte count then measures that UTF-8 form.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        out = QString::fromUtf8(text, sqlite3_column_bytes(st, 1));
      }
    }
    sqlite3_finalize(st);
  }
  // Outside the success branch because a failed open can still leave a handle to release; null is
  // harmless.
  sqlite3_close_v2(db);
  return out;
}

}  // namespace ombrix::platform
