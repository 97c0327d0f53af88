#pragma once
// Digests, Base64 forms and secure random bytes.
#include <QByteArray>
#include <QString>

namespace ombrix::platform {

QByteArray sha1(const QByteArray& data);     // 20 raw bytes
QByteArray sha256(const QByteArray& data);   // 32 raw bytes
QString sha1Hex(const QByteArray& data);     // lower-case hex
QString sha256Hex(const QByteArray& data);   // lower-case hex

QByteArray base64Encode(const QByteArray& data);                 // standard, padded
QByteArray base64UrlEncode(const QByteArray& data, bool pad);    // '-' '_' alphabet
// Decoders accept both padded and unpadded input; nullopt-like: ok=false on bad input.
QByteArray base64Decode(const QByteArray& text, bool* ok = nullptr);
QByteArray base64UrlDecode(const QByteArray& text, bool* ok = nullptr);

// Cryptographically secure random bytes (OpenSSL RAND_bytes); aborts never, returns
// an empty array only if the system source fails.
QByteArray randomBytes(int count);

}  // namespace ombrix::platform
