#pragma once
// The one place where provider logins and ids go into URLs. Every query key and value and
// every path segment is percent-encoded here (RFC 3986 unreserved characters stay), so a
// password holding "&", "#", "+", "%", "/", "?" or a blank reaches the server as typed.
// Callers pass plain (decoded) values and never encode them themselves.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace ombrix::xtream_url {

using QueryParams = QList<QPair<QString, QString>>;

// The server as given with one trailing "/" removed (only the last character).
QString serverBase(const QString& baseUrl);

// Percent-encodes everything but ALPHA, DIGIT, "-", ".", "_" and "~".
QString encodeComponent(const QString& value);

// "<base>/<script>?k=v&..." with every key and value encoded. A later parameter of the same
// name replaces the earlier value in its place.
QString scriptUrl(const QString& base, const QString& script, const QueryParams& params);

// The player API address of an action: username, password, action, then the extra parameters.
QString actionUrl(const QString& base, const QString& username, const QString& password, const QString& action,
                  const QueryParams& extra = {});

// "<base>/<seg1>/<seg2>/..." with every segment encoded.
QString pathUrl(const QString& base, const QStringList& segments);

// Ids that replies hand us go into URLs only as ASCII digits.
bool isDigits(const QString& text);
// Container extensions: 1 to 6 ASCII letters or digits.
bool isSafeExtension(const QString& text);

}  // namespace ombrix::xtream_url
