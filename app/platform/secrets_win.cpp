// Windows: the system's per-user data protection (DPAPI). The sealed bytes are a version
// byte followed by the protection blob, which only the same Windows user can open.
#ifdef _WIN32

#include "platform/secrets.h"

#include <windows.h>
#include <dpapi.h>

#ifdef _MSC_VER
#pragma comment(lib, "crypt32.lib")
#endif

namespace ombrix::platform {
namespace {

constexpr unsigned char kVersionWin = 2;

// Binds the blobs to this application, so another program of the same user that simply
// calls the protection API cannot open them without also knowing this value.
const char kEntropy[] = "ombrix-player-secrets-v1";

struct LocalBlob {
  DATA_BLOB blob{0, nullptr};
  ~LocalBlob() {
    if (blob.pbData) {
      SecureZeroMemory(blob.pbData, blob.cbData);
      LocalFree(blob.pbData);
    }
  }
};

DATA_BLOB entropyBlob() {
  DATA_BLOB e;
  e.cbData = DWORD(sizeof(kEntropy) - 1);
  e.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy));
  return e;
}

}  // namespace

QByteArray Secrets::protect(const QByteArray& plain) {
  DATA_BLOB in;
  in.cbData = DWORD(plain.size());
  in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(plain.constData()));
  DATA_BLOB entropy = entropyBlob();
  LocalBlob out;
  if (!CryptProtectData(&in, L"Ombrix Player", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
    return {};
  }
  QByteArray sealed;
  sealed.reserve(qsizetype(out.blob.cbData) + 1);
  sealed.append(char(kVersionWin));
  sealed.append(reinterpret_cast<const char*>(out.blob.pbData), qsizetype(out.blob.cbData));
  return sealed;
}

std::optional<QByteArray> Secrets::unprotect(const QByteArray& sealed) {
  if (sealed.size() < 2 || static_cast<unsigned char>(sealed[0]) != kVersionWin) return std::nullopt;
  DATA_BLOB in;
  in.cbData = DWORD(sealed.size() - 1);
  in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(sealed.constData() + 1));
  DATA_BLOB entropy = entropyBlob();
  LocalBlob out;
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
    return std::nullopt;  // another user, another machine or altered data
  }
  return QByteArray(reinterpret_cast<const char*>(out.blob.pbData), qsizetype(out.blob.cbData));
}

void Secrets::setKeyFileForTests(const QString&) {}  // the key belongs to the Windows account

}  // namespace ombrix::platform

#endif  // _WIN32
