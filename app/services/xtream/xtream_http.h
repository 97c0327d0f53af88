#pragma once
// The HTTP settings every Xtream operation shares (internal to the Xtream client's files).
#include <QString>

#include "platform/http_client.h"

namespace ombrix::xtream_http {

inline constexpr int kConnectMs = 25000;
inline constexpr int kSendMs = 15000;
inline constexpr int kReceiveMs = 60000;
// Account, category and details replies are small documents.
inline constexpr qint64 kSmallReplyCap = 16LL * 1024 * 1024;

// A GET of url with the client settings: the time-outs above under the budget's low-speed
// floor and deadlines, "User-Agent: okhttp/4.9.0", "Accept-Encoding: gzip" (decoded by the
// client), "Accept: application/json, */*", and every status returned as a response.
platform::HttpRequest get(const QString& url,
                          const platform::TransferBudget& budget = platform::TransferBudget::document());

// The body as text (UTF-8, malformed sequences replaced).
QString bodyText(const platform::HttpResponse& response);

// A transport failure thrown as the client's own error type.
[[noreturn]] void throwHttp(const platform::HttpError& error);

}  // namespace ombrix::xtream_http
