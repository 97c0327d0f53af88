#pragma once
// Failures of the playlist sources (M3U download and parser, universal loader) carry fixed
// short English texts that the load diagnostics and the user-error map classify by phrase.
// They never hold a playlist link or a login.
#include <QString>
#include <exception>
#include <stdexcept>

namespace ombrix {

class PlaylistSourceError : public std::runtime_error {
public:
  explicit PlaylistSourceError(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromUtf8(what()); }
};

// The text of a thrown failure with a leading "Exception: " removed (the form in which one
// failure's message is embedded in another).
QString sourceErrorMessage(const std::exception_ptr& error);

}  // namespace ombrix
