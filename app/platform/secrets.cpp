#include "platform/secrets.h"
#include "platform/log.h"

namespace ombrix::platform {

namespace {
const QString kTextPrefix = QStringLiteral("enc1:");
}

QString Secrets::protectText(const QString& plain) {
  if (plain.isEmpty()) return {};
  const QByteArray sealed = protect(plain.toUtf8());
  // Failing to seal gives an empty text, never the clear value.
  if (sealed.isEmpty()) return {};
  return kTextPrefix + QString::fromLatin1(sealed.toBase64());
}

std::optional<QString> Secrets::unprotectText(const QString& stored) {
  if (!isProtectedText(stored)) return stored;
  const auto decoded = QByteArray::fromBase64Encoding(stored.mid(kTextPrefix.size()).toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  const auto plain = unprotect(*decoded);
  if (!plain) return std::nullopt;
  return QString::fromUtf8(*plain);
}

bool Secrets::isProtectedText(const QString& stored) { return stored.startsWith(kTextPrefix); }

}  // namespace ombrix::platform

#ifndef _WIN32

#include "platform/app_dirs.h"

#include <QFile>
#include <QtDebug>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Sealed layout: version (1) | nonce (12) | ciphertext | tag (16). The version byte is
// also the additional authenticated data, so it cannot be swapped undetected.
//
// The key is 32 random bytes in "secrets.key" of the configuration directory. A key file
// that exists but is unusable (wrong size, readable by others, not a regular file) is
// never replaced: a new key would orphan every value sealed with the old one, and a key
// that others could read may be known to them. Sealing and opening fail until it is
// fixed; callers treat that as a missing password.

namespace ombrix::platform {
namespace {

constexpr unsigned char kVersion = 1;
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
constexpr int kOverhead = 1 + kNonceSize + kTagSize;

using Key = std::array<unsigned char, kKeySize>;

std::mutex gKeyMutex;
QString gKeyFileOverride;
std::optional<Key> gKey;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
  CipherCtx() = default;
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
};

QString keyFilePath() {
  if (!gKeyFileOverride.isEmpty()) return gKeyFileOverride;
  return AppDirs::config() + QStringLiteral("/secrets.key");
}

enum class LoadResult { Ok, Missing, Unusable };

LoadResult readKey(const QByteArray& path, Key& key) {
  Fd f(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (f.fd < 0) return errno == ENOENT ? LoadResult::Missing : LoadResult::Unusable;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0 ||
      st.st_size != kKeySize) {
    return LoadResult::Unusable;
  }
  size_t got = 0;
  while (got < key.size()) {
    const ssize_t n = ::read(f.fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return LoadResult::Unusable;
    got += size_t(n);
  }
  return LoadResult::Ok;
}

bool writeAll(int fd, const unsigned char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Writes a new key to a private temporary file and links it to the final name; link()
// never replaces an existing file, so two processes racing here end up sharing the
// first key, and no reader ever sees a half-written key.
LoadResult createKey(const QByteArray& path, Key& key) {
  if (RAND_bytes(key.data(), kKeySize) != 1) return LoadResult::Unusable;
  QByteArray tmpl = path + ".XXXXXX";
  Fd f(::mkstemp(tmpl.data()));  // created 0600
  if (f.fd < 0) return LoadResult::Unusable;
  const bool written = ::fchmod(f.fd, 0600) == 0 && writeAll(f.fd, key.data(), key.size()) && ::fsync(f.fd) == 0;
  const bool linked = written && ::link(tmpl.constData(), path.constData()) == 0;
  const int linkErr = errno;
  ::unlink(tmpl.constData());
  if (linked) return LoadResult::Ok;
  if (written && linkErr == EEXIST) return readKey(path, key);
  return LoadResult::Unusable;
}

std::optional<Key> loadKey() {
  std::lock_guard lock(gKeyMutex);
  if (gKey) return gKey;
  const QByteArray path = QFile::encodeName(keyFilePath());
  Key key{};
  LoadResult r = readKey(path, key);
  if (r == LoadResult::Missing) r = createKey(path, key);
  if (r != LoadResult::Ok) {
    logLine("Secrets", QStringLiteral("key file unusable; stored secrets cannot be opened"), LogLevel::Warning);
    return std::nullopt;
  }
  gKey = key;
  return gKey;
}

}  // namespace

QByteArray Secrets::protect(const QByteArray& plain) {
  const auto key = loadKey();
  if (!key) return {};
  QByteArray out(kOverhead + plain.size(), Qt::Uninitialized);
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  p[0] = kVersion;
  unsigned char* nonce = p + 1;
  unsigned char* body = nonce + kNonceSize;
  unsigned char* tag = body + plain.size();
  if (RAND_bytes(nonce, kNonceSize) != 1) return {};
  CipherCtx c;
  int len = 0;
  int fin = 0;
  if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key->data(), nonce) != 1 ||
      EVP_EncryptUpdate(c.ctx, nullptr, &len, p, 1) != 1 ||
      EVP_EncryptUpdate(c.ctx, body, &len, reinterpret_cast<const unsigned char*>(plain.constData()),
                        int(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(c.ctx, body + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1) {
    return {};
  }
  return out;
}

std::optional<QByteArray> Secrets::unprotect(const QByteArray& sealed) {
  if (sealed.size() < kOverhead) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(sealed.constData());
  if (p[0] != kVersion) return std::nullopt;
  const auto key = loadKey();
  if (!key) return std::nullopt;
  const unsigned char* nonce = p + 1;
  const unsigned char* body = nonce + kNonceSize;
  const int bodySize = int(sealed.size()) - kOverhead;
  const unsigned char* tag = body + bodySize;
  QByteArray out(bodySize, Qt::Uninitialized);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  CipherCtx c;
  int len = 0;
  int fin = 0;
  if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key->data(), nonce) != 1 ||
      EVP_DecryptUpdate(c.ctx, nullptr, &len, p, 1) != 1 ||
      EVP_DecryptUpdate(c.ctx, o, &len, body, bodySize) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, const_cast<unsigned char*>(tag)) != 1 ||
      EVP_DecryptFinal_ex(c.ctx, o + len, &fin) != 1) {
    return std::nullopt;  // wrong key or altered data: the tag does not match
  }
  return out;
}

void Secrets::setKeyFileForTests(const QString& path) {
  std::lock_guard lock(gKeyMutex);
  gKeyFileOverride = path;
  gKey.reset();
}

}  // namespace ombrix::platform

#endif  // !_WIN32
