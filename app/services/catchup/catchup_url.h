#pragma once
// Timeshift URLs of an Xtream panel in their two forms, and the account credentials they need
// (cut from the channel's own live URL when it has one). Pure functions, any thread.
//
//   path:  <server>/timeshift/<user>/<pass>/<minutes>/<YYYY-MM-DD:HH-MM>/<id>.<ext>
//   query: <server>/streaming/timeshift.php?username=..&password=..&stream=..&start=..&duration=..
#include <QString>
#include <optional>

#include "models/channel.h"
#include "services/catchup/catchup_model.h"

namespace ombrix::catchup_url {

// <server>/live/<user>/<pass>/<digits>.(ts|m3u8): logins kept as they stand (encoded).
std::optional<CatchupCreds> fromLiveUrl(const QString& url);
// Account values (plain); extension "ts".
std::optional<CatchupCreds> fromParts(const QString& server, const QString& username, const QString& password,
                                      const QString& streamId);
// The channel's live URL first, else the account and the channel's numeric id.
std::optional<CatchupCreds> forChannel(const Channel& channel, const std::optional<QString>& server,
                                       const std::optional<QString>& username,
                                       const std::optional<QString>& password);

// offsetSec is added to the programme's start before it is written as the panel's wall clock.
std::optional<QString> buildTimeshiftUrl(const CatchupCreds& creds, bool exactDuration, CatchupForm form,
                                         qint64 nowSec, qint64 offsetSec, qint64 startSec, qint64 stopSec);

// "YYYY-MM-DD:HH-MM" of the instant's UTC fields.
QString formatPanelStart(qint64 seconds);

// The plain login for clients that encode it themselves (decoded when creds.encoded).
QString plainUsername(const CatchupCreds& creds);
QString plainPassword(const CatchupCreds& creds);

}  // namespace ombrix::catchup_url
