/*
 * Produces the identifier of this run and keeps it in _mac. getMacAddress() lets one caller run
 * compute() while later ones wait on the shared Flight. compute() takes the override first, then a
 * valid stored value, then generateMac(), which hashes the host's stable id or falls back to
 * random groups. Source and override must be set before the first call, because a filled _mac is
 * returned without looking at them again.
 */
#include "services/device/mac_service.h"

#include "platform/digest.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/settings.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <stdexcept>

namespace ombrix {

using platform::Task;

namespace {

// The pointer is a by-value parameter, so it lives in the coroutine frame and can be tested again
// after the wait.
QCoro::Task<std::optional<StableDeviceId>> askHost(QPointer<channels::BinaryMessenger> messenger, int timeoutMs) {
  const bool hadHost = !messenger.isNull();
  const DeviceIdChannel channel(messenger.data(), timeoutMs);
  std::optional<StableDeviceId> id = co_await channel.getStableDeviceId();
  // No answer because the host is gone (the program ends) is not "the host has no id".
  if (!id && hadHost && messenger.isNull()) throw StableIdCancelled();
  co_return id;
}

QString pair(int first, int second) {
  QString g;
  g += QLatin1Char(MacService::kAlphabet[first]);
  g += QLatin1Char(MacService::kAlphabet[second]);
  return g;
}

QString joinGroups(const QString (&groups)[5]) {
  QString out = QStringLiteral("OB");
  for (const QString& g : groups) out += u':' + g;
  return out;
}

// One uniform index into the 36-character alphabet: bytes of 252 and above are redrawn so
// that byte mod 36 has no bias.
int uniformIndex() {
  // 252 is 7 times 36, so each index has exactly seven byte values. Another draw of 16 bytes is
  // needed only when all of them were 252 or more.
  for (;;) {
    const QByteArray b = platform::randomBytes(16);
    if (b.isEmpty()) return int(QRandomGenerator::system()->bounded(36));
    for (char c : b) {
      const auto v = static_cast<unsigned char>(c);
      if (v < 252) return v % 36;
    }
  }
}

}  // namespace

MacService& MacService::instance() {
  static MacService service;
  return service;
}

void MacService::setMessenger(channels::BinaryMessenger* messenger) {
  QPointer<channels::BinaryMessenger> guarded(messenger);
  // Copied now, so a time-out changed later has no effect until setMessenger() is called again.
  const int timeoutMs = _hostTimeoutMs;
  _stableId = [guarded, timeoutMs] { return askHost(guarded, timeoutMs); };
}

std::optional<QString> MacService::parseDeviceIdOverride(const QString& raw, QString* reason) {
  const auto refuse = [reason](QString why) -> std::optional<QString> {
    if (reason) *reason = std::move(why);
    return std::nullopt;
  };
  if (raw.isEmpty()) return refuse(QStringLiteral("it is empty"));
  if (raw.size() > kOverrideMaxLength) return refuse(QStringLiteral("it is longer than %1 characters").arg(kOverrideMaxLength));
  // Tests UTF-16 units without trimming, so a space at either end or half of a surrogate pair is
  // refused.
  for (const QChar c : raw) {
    const char16_t u = c.unicode();
    const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'.' ||
                    u == u'_' || u == u'-';
    if (!ok) return refuse(QStringLiteral("only letters A-Z, digits, '.', '_' and '-' are allowed"));
  }
  return raw;
}

void MacService::useDeviceIdOverrideFromSettings() {
  const QString raw = platform::AppSettings::value(QString::fromLatin1(kOverrideSetting));
  if (raw.isEmpty()) {
    _override.reset();
    return;
  }
  QString reason;
  _override = parseDeviceIdOverride(raw, &reason);
  // The value itself stays out of the log: it names a device.
  if (_override) {
    platform::logLine("MacService", QStringLiteral("device id override in use (OMBRIX_DEVICE_ID / device_id)"));
  } else {
    platform::logLine("MacService",
                      QStringLiteral("device id override refused (%1); using this device's own id").arg(reason),
                      platform::LogLevel::Warning);
  }
}

bool MacService::isValidMac(const QString& text) {
  static const QRegularExpression re(QStringLiteral("^OB:([A-Z0-9]{2}:){4}[A-Z0-9]{2}$"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re.match(text).hasMatch();
}

QString MacService::macFromDeviceId(const QString& seed) {
  const QByteArray digest = platform::sha256(seed.toUtf8());
  QString groups[5];
  for (int i = 0; i < 5; ++i) {
    const int b = static_cast<unsigned char>(digest.at(i));
    // A byte of 200 gives 200 % 36 = 20 and 200 / 36 = 5, hence "K5". The second character never
    // passes '7', as 255 / 36 is 7. Changing this mapping would give devices other identifiers
    // wherever they are derived afresh.
    groups[i] = pair(b % 36, (b / 36) % 36);
  }
  return joinGroups(groups);
}

QString MacService::macFromRandom() {
  QString groups[5];
  for (QString& g : groups) {
    const int first = uniformIndex();
    g = pair(first, uniformIndex());
  }
  return joinGroups(groups);
}

// QCoro's return_value moves from a non-const lvalue, so members are returned as copies.
Task<QString> MacService::getMacAddress() {
  // Covers the call after a failed store too: compute() has set _mac by then.
  if (!_mac.isEmpty()) co_return QString(_mac);
  if (_flight) {
    const FlightAwaiter wait{_flight};
    co_return co_await wait;
  }
  const auto flight = std::make_shared<Flight>();
  _flight = flight;
  try {
    flight->value = co_await compute();
  } catch (...) {
    flight->error = std::current_exception();
  }
  flight->done = true;
  // Cleared before the waiters resume, so one that calls getMacAddress() again does not join a
  // flight that has ended. From here on the local pointer keeps the result alive.
  _flight.reset();
  const auto waiters = std::move(flight->waiters);
  for (const auto h : waiters) h.resume();
  if (flight->error) std::rethrow_exception(flight->error);
  co_return QString(flight->value);
}

Task<QString> MacService::compute() {
  if (_override) {
    // The prefix keeps an override apart from a host id with the same text, since the two seeds
    // then hash differently.
    _mac = macFromDeviceId(QStringLiteral("override:") + *_override);
    co_return QString(_mac);
  }
  auto& prefs = platform::Preferences::instance();
  if (const auto stored = prefs.getString(QString::fromLatin1(kPrefKey)); stored && isValidMac(*stored)) {
    _mac = *stored;
    co_return QString(_mac);
  }
  const QString mac = co_await generateMac();
  // Set before the store is tried, so a failed write still leaves this run with one fixed
  // identifier.
  _mac = mac;
  if (!prefs.setString(QString::fromLatin1(kPrefKey), mac)) {
    platform::logLine("MacService", QStringLiteral("could not store the device identifier"), platform::LogLevel::Warning);
    throw std::runtime_error("Could not store the device identifier");
  }
  co_return mac;
}

QString MacService::platformSeedPrefix() {
#ifdef _WIN32
  return QStringLiteral("windows:");
#else
  return QStringLiteral("linux:");
#endif
}

Task<QString> MacService::generateMac() {
  std::optional<StableDeviceId> stable;
  if (_stableId) {
    try {
      stable = co_await _stableId();
    } catch (const StableIdCancelled&) {
      // Must come before the catch-all, which would turn the host's end into a random identifier
      // that compute() then stores.
      throw;
    } catch (...) {
      // Other failures of the source count as "no id" and lead to the random identifier.
      stable.reset();
    }
  }
  if (stable && !stable->id.isEmpty()) co_return macFromDeviceId(platformSeedPrefix() + stable->id);
  co_return macFromRandom();
}

}  // namespace ombrix
