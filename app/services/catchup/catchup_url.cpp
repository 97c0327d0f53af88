/*
 * Cuts panel credentials out of a channel's live address, or takes them from separate account
 * values, and builds timeshift addresses from them in path or query form. The encoded flag set
 * when an address is cut travels with the credentials and decides whether a login is later copied,
 * decoded and encoded again, or handed out plain. Nothing here keeps state between calls, and
 * input that does not fit gives an empty optional instead of an error.
 */
#include "services/catchup/catchup_url.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>

#include "services/xtream/xtream_url.h"

namespace ombrix::catchup_url {

namespace {

// The address builders add their own slash after the server, so one left here would be doubled. A
// text of nothing but slashes ends up empty, which the callers refuse.
QString withoutTrailingSlashes(QString text) {
  while (text.endsWith(QLatin1Char('/'))) text.chop(1);
  return text;
}

// A malformed escape leaves the text as it is.
QString percentDecodedOrSame(const QString& text) {
  // Finds a percent sign without two hex digits behind it: "50%" is returned as it is, while
  // "a%40b" goes on and becomes "a@b".
  static const QRegularExpression badEscape(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
  if (badEscape.match(text).hasMatch()) return text;
  const QByteArray bytes = QByteArray::fromPercentEncoding(text.toUtf8());
  // Stateless makes a sequence cut off at the end count as an error. The decoding runs when its
  // result is stored in the QString, so hasError() has to be asked after that.
  auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString decoded = decoder(bytes);
  if (decoder.hasError()) return text;
  return decoded;
}

// An encoded login is decoded first, because encoding "a%40b" directly would escape its percent
// sign a second time.
QString queryValue(const CatchupCreds& creds, const QString& value) {
  const QString plain = creds.encoded ? percentDecodedOrSame(value) : value;
  // Encoded once by the shared builder; a blank is written "+" as query strings have it.
  return xtream_url::encodeComponent(plain).replace(QStringLiteral("%20"), QStringLiteral("+"));
}

// An encoded login was itself cut from a path segment, so it goes back into one unchanged.
QString pathValue(const CatchupCreds& creds, const QString& value) {
  return creds.encoded ? value : xtream_url::encodeComponent(value);
}

}  // namespace

std::optional<CatchupCreds> fromLiveUrl(const QString& url) {
  static const QRegularExpression live(QStringLiteral(
      R"(^([Hh][Tt][Tt][Pp][Ss]?://[^/?#]+(?:/[^?#]*?)?)/live/([^/?#]+)/([^/?#]+)/([0-9]+)\.(ts|m3u8)$)"));
  const auto m = live.match(url.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  CatchupCreds c;
  c.server = withoutTrailingSlashes(m.captured(1));
  c.username = m.captured(2);
  c.password = m.captured(3);
  c.streamId = m.captured(4);
  c.extension = m.captured(5).toLower();
  c.encoded = true;
  if (c.server.isEmpty() || c.username.isEmpty() || c.password.isEmpty()) return std::nullopt;
  return c;
}

// Blanks around the server and the id are dropped, but those in a login count as part of it. The
// id is not checked for digits here; forChannel does so before calling.
std::optional<CatchupCreds> fromParts(const QString& server, const QString& username, const QString& password,
                                      const QString& streamId) {
  CatchupCreds c;
  c.server = withoutTrailingSlashes(server.trimmed());
  c.username = username;
  c.password = password;
  c.streamId = streamId.trimmed();
  c.extension = QStringLiteral("ts");
  if (c.server.isEmpty() || c.username.isEmpty() || c.password.isEmpty() || c.streamId.isEmpty()) return std::nullopt;
  return c;
}

std::optional<CatchupCreds> forChannel(const Channel& channel, const std::optional<QString>& server,
                                       const std::optional<QString>& username,
                                       const std::optional<QString>& password) {
  if (auto c = fromLiveUrl(channel.streamUrl())) return c;
  if (server && username && password && xtream_url::isDigits(channel.id()))
    return fromParts(*server, *username, *password, channel.id());
  return std::nullopt;
}

QString formatPanelStart(qint64 seconds) {
  const QDateTime t = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
  const QDate d = t.date();
  const QTime tm = t.time();
  const int year = d.year();
  // The sign is written apart because a width of four would count it as a digit: year -5 becomes
  // "-0005".
  const QString yearText = (year < 0 ? QStringLiteral("-") : QString()) +
                           QStringLiteral("%1").arg(qAbs(year), 4, 10, QLatin1Char('0'));
  return QStringLiteral("%1-%2-%3:%4-%5")
      .arg(yearText)
      .arg(d.month(), 2, 10, QLatin1Char('0'))
      .arg(d.day(), 2, 10, QLatin1Char('0'))
      .arg(tm.hour(), 2, 10, QLatin1Char('0'))
      .arg(tm.minute(), 2, 10, QLatin1Char('0'));
}

std::optional<QString> buildTimeshiftUrl(const CatchupCreds& creds, bool exactDuration, CatchupForm form,
                                         qint64 nowSec, qint64 offsetSec, qint64 startSec, qint64 stopSec) {
  static const QRegularExpression extension(QStringLiteral("^[A-Za-z0-9]{1,8}$"));
  static const QRegularExpression scheme(QStringLiteral("^[Hh][Tt][Tt][Pp][Ss]?://"));
  if (creds.server.isEmpty() || creds.username.isEmpty() || creds.password.isEmpty() || creds.streamId.isEmpty() ||
      creds.extension.isEmpty())
    return std::nullopt;
  // The id and the extension are written into the address unescaped, so only digits and short
  // alphanumeric texts may pass.
  if (!xtream_url::isDigits(creds.streamId) || !extension.match(creds.extension).hasMatch() ||
      !scheme.match(creds.server).hasMatch())
    return std::nullopt;
  // A programme that starts at this very second is accepted and gets the minimum of one minute.
  if (startSec >= stopSec || nowSec < startSec) return std::nullopt;

  // The second modulo keeps the remainder in 0..59 for starts before 1970: -30 gives 30, so the
  // minute begins at -60.
  const qint64 f = ((startSec % 60) + 60) % 60;
  const qint64 minuteStart = startSec - f;
  // Measured from the rounded-down minute, since the panel's start text has no seconds. Start 90,
  // stop 3690 and a later now give 3630 s, rounded up to 61 minutes; the margin below makes it 63.
  const qint64 span = qMin(stopSec, nowSec) - minuteStart;
  qint64 minutes = span <= 0 ? 0 : (span + 59) / 60;
  // Only a finished programme gets the two extra minutes; a running one is cut at now.
  if (stopSec <= nowSec && !exactDuration) minutes += 2;
  minutes = std::clamp<qint64>(minutes, 1, 1440);
  // The offset touches the written start alone; the comparisons above stay in real time. Minute
  // start 60 with offset 3600 reads "1970-01-01:01-01".
  const QString start = formatPanelStart(minuteStart + offsetSec);

  if (form == CatchupForm::query) {
    return creds.server + QStringLiteral("/streaming/timeshift.php?username=") + queryValue(creds, creds.username) +
           QStringLiteral("&password=") + queryValue(creds, creds.password) + QStringLiteral("&stream=") +
           creds.streamId + QStringLiteral("&start=") + start + QStringLiteral("&duration=") +
           QString::number(minutes);
  }
  return creds.server + QStringLiteral("/timeshift/") + pathValue(creds, creds.username) + QLatin1Char('/') +
         pathValue(creds, creds.password) + QLatin1Char('/') + QString::number(minutes) + QLatin1Char('/') + start +
         QLatin1Char('/') + creds.streamId + QLatin1Char('.') + creds.extension;
}

QString plainUsername(const CatchupCreds& creds) {
  return creds.encoded ? percentDecodedOrSame(creds.username) : creds.username;
}
QString plainPassword(const CatchupCreds& creds) {
  return creds.encoded ? percentDecodedOrSame(creds.password) : creds.password;
}

}  // namespace ombrix::catchup_url
