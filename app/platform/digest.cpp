/*
 * Wraps Qt's hashing and Base64 and OpenSSL's random generator in stateless functions. Both
 * decoders go through decode() and differ only in the alphabet they pass. It strips and judges the
 * padding itself before Qt sees the text.
 */
#include "platform/digest.h"

#include <QCryptographicHash>
#include <openssl/rand.h>

namespace ombrix::platform {

QByteArray sha1(const QByteArray& data) {
  return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

QByteArray sha256(const QByteArray& data) {
  return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QString sha1Hex(const QByteArray& data) { return QString::fromLatin1(sha1(data).toHex()); }

QString sha256Hex(const QByteArray& data) { return QString::fromLatin1(sha256(data).toHex()); }

QByteArray base64Encode(const QByteArray& data) { return data.toBase64(); }

QByteArray base64UrlEncode(const QByteArray& data, bool pad) {
  QByteArray::Base64Options options = QByteArray::Base64UrlEncoding;
  if (!pad) options |= QByteArray::OmitTrailingEquals;
  return data.toBase64(options);
}

namespace {

QByteArray decode(const QByteArray& text, QByteArray::Base64Options alphabet, bool* ok) {
  // Qt accepts missing padding but not a wrong amount of it ("abc==" or "a").
  QByteArray body = text;
  int padding = 0;
  while (body.endsWith('=')) {
    body.chop(1);
    ++padding;
  }
  // No Base64 body has one character left over after groups of four. If padding is present, the
  // total must be a multiple of four: "YWI=" has 3 + 1 and passes, "abc==" has 3 + 2 and fails.
  const bool lengthOk = body.size() % 4 != 1 && padding <= 2 &&
                        (padding == 0 || (body.size() + padding) % 4 == 0);
  auto result = QByteArray::fromBase64Encoding(body, alphabet | QByteArray::AbortOnBase64DecodingErrors);
  const bool good = lengthOk && result.decodingStatus == QByteArray::Base64DecodingStatus::Ok;
  if (ok) *ok = good;
  // Bad input and empty text both give an empty array; only ok tells them apart.
  return good ? result.decoded : QByteArray();
}

}  // namespace

QByteArray base64Decode(const QByteArray& text, bool* ok) {
  return decode(text, QByteArray::Base64Encoding, ok);
}

QByteArray base64UrlDecode(const QByteArray& text, bool* ok) {
  return decode(text, QByteArray::Base64UrlEncoding, ok);
}

QByteArray randomBytes(int count) {
  if (count <= 0) return {};
  QByteArray out(count, Qt::Uninitialized);
  // Any result but 1 means the buffer was not filled, so it is dropped.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1) return {};
  return out;
}

}  // namespace ombrix::platform
