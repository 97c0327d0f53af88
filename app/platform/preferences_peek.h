#pragma once
// One text of a preferences store, read without writing a byte of it and without waiting on
// whoever writes it: for a start that another run keeps out of the store (its language, to
// say why in it).
#include <QString>
#include <optional>

namespace ombrix::platform {

// nullopt when the file does not open or read, or the key holds no text.
std::optional<QString> peekStoredString(const QString& filePath, const QString& key);

}  // namespace ombrix::platform
