#pragma once
// Provider lines of this device and the rewrite of a stream URL onto this device's account
// on the same provider host.
#include <QList>
#include <QString>
#include <optional>

namespace ombrix {

// One provider line (base URL, user name, password); immutable.
class SyncLine {
public:
  // None when a text is empty after trimming, or the base is not an http(s) URL with an
  // authority. Trailing "/" are dropped from the base.
  static std::optional<SyncLine> tryCreate(const QString& baseUrl, const std::optional<QString>& username,
                                           const std::optional<QString>& password);
  // The line of an M3U URL from its "username" and "password" query parameters.
  static std::optional<SyncLine> fromM3uUrl(const std::optional<QString>& m3uUrl);

  const QString& baseUrl() const { return _baseUrl; }
  const QString& username() const { return _username; }
  const QString& password() const { return _password; }
  QString authority() const;

  // The same line: equal base URL and user name.
  bool operator==(const SyncLine& other) const {
    return _baseUrl == other._baseUrl && _username == other._username;
  }

private:
  SyncLine(QString base, QString user, QString pass)
      : _baseUrl(std::move(base)), _username(std::move(user)), _password(std::move(pass)) {}
  QString _baseUrl;
  QString _username;
  QString _password;
};

class SyncLocalize {
public:
  // Lower-case host with port, without user info and without ":80"/":443".
  static QString authorityOf(const QString& url);
  // Host without port; a bracketed IPv6 authority is kept whole.
  static QString hostPart(const QString& authority);
  // The URL rewritten onto this device's line on the same host, or none when it is not an
  // Xtream stream URL, no line is on its host, or it already belongs to one of the lines.
  static std::optional<QString> localize(const QString& url, const QList<SyncLine>& lines,
                                         const std::optional<SyncLine>& active);
};

}  // namespace ombrix
