/*
 * Rethrows a caught failure to read its text; a null pointer gives an empty text, and one leading
 * "Exception: " (11 characters) is cut off.
 */
#include "services/playlists/playlist_source_error.h"

namespace ombrix {

QString sourceErrorMessage(const std::exception_ptr& error) {
  QString text;
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = QString::fromUtf8(e.what());
  } catch (const QString& s) {
    text = s;
  } catch (...) {
    text = QStringLiteral("Unknown error");
  }
  if (text.startsWith(QLatin1String("Exception: "))) text = text.mid(11);
  return text;
}

}  // namespace ombrix
