#pragma once
// The reseller's branding: store name, welcome message, logo and splash, contacts and three
// colours. A white-label seller's branding comes from the backend's "seller-info" by device
// identifier and is kept in "brand_*" preferences and two image files, so the next start shows
// it before any network call; everybody else sees the built-in branding.
//
// A refresh stores a new branding whole or not at all: the images are downloaded and checked
// first (https only, at most 8 MiB, must decode), then files and keys are swapped in together;
// a failure on the way puts back the previous files and keys. UI thread.
#include "platform/async.h"
#include "services/backend/api_service.h"

#include <QMap>
#include <QObject>
#include <QRgb>
#include <QString>

#include <functional>
#include <optional>

namespace ombrix {
namespace platform {
class Preferences;
}

class BrandingService : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString storeName READ storeName NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(bool whitelabel READ isWhitelabel NOTIFY changed)
  Q_PROPERTY(QString logoFile READ logoFileUrl NOTIFY changed)
  Q_PROPERTY(QString splashFile READ splashFileUrl NOTIFY changed)

public:
  static constexpr QRgb kBuiltInPrimary = 0xFF0B0812;
  static constexpr QRgb kBuiltInAccent = 0xFFA855F7;
  static constexpr QRgb kBuiltInCard = 0xFF191321;
  static constexpr qint64 kMaxImageBytes = 8LL * 1024 * 1024;
  static const QString kBuiltInStoreName;  // "Ombrix Player"
  static const QString kBuiltInMessage;    // "Welcome"
  static const QString kNonWhitelabelMarker;  // {"whitelabel":false}

  // prefs: nullptr = the process-wide store; endpoint: the backend (settings by default);
  // brandingDir: where the two image files live (default <app support>/branding).
  explicit BrandingService(platform::Preferences* prefs = nullptr,
                           std::function<BackendEndpoint()> endpoint = &BackendEndpoint::fromSettings,
                           QString brandingDir = {}, QObject* parent = nullptr);
  static BrandingService& instance();

  platform::Task<void> loadFromPrefs();
  // Fetches, stores and applies the seller's branding; emits changed() only when something
  // new was stored. Never throws.
  platform::Task<void> refreshInBackground(QString deviceId);

  std::optional<QMap<QString, QString>> sellerMapForUi() const;
  QString appBarTitleWithSection(const QString& section) const;

  QString storeName() const { return _storeName; }
  QString message() const { return _message; }
  bool isWhitelabel() const { return _whitelabel; }
  std::optional<QString> logoUrl() const { return _logoUrl; }
  std::optional<QString> logoFile() const { return _logoFile; }
  std::optional<QString> splashFile() const { return _splashFile; }
  std::optional<QString> phone() const { return _phone; }
  std::optional<QString> supportEmail() const { return _supportEmail; }
  std::optional<QString> telegram() const { return _telegram; }
  QRgb primary() const { return _primary; }
  QRgb accent() const { return _accent; }
  QRgb card() const { return _card; }
  // file: URLs for QML (empty when the file is missing).
  QString logoFileUrl() const;
  QString splashFileUrl() const;
  QString brandingDir() const { return _dir; }

  // Colour text ("#abc", "#aabbcc", "#ffaabbcc", with or without "#") or the fallback.
  static QRgb parseHex(const QString& text, QRgb fallback);
  static QString hexOrFallback(const QString& value, const QString& fallback);
  // The change marker of a seller record: SHA-256 of its 13 fields as sorted compact JSON.
  static QString snapshotFromSeller(const QByteArray& sellerJson);
  // Whether an image address may be fetched: https, or http to a loopback address when
  // allowLoopbackHttp is set (tests and the demo provider; setting "allow_loopback_http").
  static bool imageUrlAllowed(const QString& url, bool allowLoopbackHttp);

  void setAllowLoopbackHttp(bool allow) { _allowLoopbackHttp = allow; }
  ApiService& api() { return _api; }

signals:
  void changed();

private:
  struct Staged;
  platform::Preferences& prefs() const;
  void applyDefaults();
  platform::Task<void> persistNonWhitelabel();
  bool localFilesMatchPrefs() const;
  platform::Task<std::optional<QString>> downloadIfChanged(QString url, QString target, QString storedUrl,
                                                           QString storedPath, Staged* staged);
  void deleteOwnFile(const QString& path) const;

  platform::Preferences* _prefs = nullptr;
  ApiService _api;
  QString _dir;
  bool _allowLoopbackHttp = false;
  bool _refreshing = false;

  QString _storeName;
  QString _message;
  bool _whitelabel = false;
  std::optional<QString> _logoUrl, _logoFile, _splashFile, _phone, _supportEmail, _telegram;
  QRgb _primary = kBuiltInPrimary;
  QRgb _accent = kBuiltInAccent;
  QRgb _card = kBuiltInCard;
};

}  // namespace ombrix
