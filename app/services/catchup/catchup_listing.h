#pragma once
// The catch-up listing model and the provider listing decode: a channel's archive listing
// ("get_simple_data_table") becomes a sorted, de-duplicated list of programmes, with titles and
// descriptions that panels send plain or Base64-encoded; and the panel clock read from an
// account reply. Pure functions, safe on any thread (the Xtream client runs big listings in a
// worker).
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

#include "platform/json.h"

namespace ombrix {

struct CatchupProgramme {
  qint64 startSec = 0;  // Unix seconds, UTC
  qint64 stopSec = 0;
  QString title;                       // possibly empty
  std::optional<QString> description;  // at most 400 code points
  // The listing's wall-clock "start" text read as if it were UTC.
  std::optional<qint64> clockStartSec;

  bool operator==(const CatchupProgramme&) const = default;
};

enum class CatchupErrorKind { network, timeout, auth, server, badBody };

const char* catchupErrorKindName(CatchupErrorKind kind);

// A catch-up failure of one kind; what() is "CatchupException(<kind>)".
class CatchupException : public std::runtime_error {
public:
  explicit CatchupException(CatchupErrorKind kind);
  CatchupErrorKind kind() const { return _kind; }

private:
  CatchupErrorKind _kind;
};

// What the listing decode needs; copied into a worker for big bodies.
struct CatchupParseRequest {
  QString body;
  qint64 nowSec = 0;
  int archiveDays = 0;
};

// The panel's clock from an account reply.
struct ServerClock {
  qint64 timestampNow = 0;  // Unix seconds of the panel
  qint64 timeNowAsUtc = 0;  // the panel's local wall time read as UTC
  std::optional<QString> timezone;

  bool operator==(const ServerClock&) const = default;
};

namespace catchup_listing {

inline constexpr int kMaxProgrammes = 3000;
inline constexpr int kMaxDescriptionUnits = 400;

// None for a blank body, a body that is not JSON, or JSON that is neither an object nor a list.
std::optional<QList<CatchupProgramme>> decodeAndParseListings(const CatchupParseRequest& request);
// Programmes of an object's "epg_listings" list or of a top-level list (possibly empty).
QList<CatchupProgramme> parseListings(const platform::OJson& json, int archiveDays, qint64 nowSec);
// "server_info" of an account reply; none when the object or either time is missing.
std::optional<ServerClock> parseServerClock(const platform::OJson& json);

// Unix seconds of a number or numeric text above 0; none otherwise.
std::optional<qint64> asSec(const platform::OJson& value);
// "YYYY-MM-DD[ T]HH:MM[:SS]" read as UTC; none for other forms and impossible dates.
std::optional<qint64> clockStringAsUtcSec(const platform::OJson& value);

}  // namespace catchup_listing

}  // namespace ombrix
