/*
 * Works out which stable identifier this machine has and which facts describe it. The identifier
 * comes from an IdentitySources object asked in a fixed order, and a new GUID is made only when
 * the hardware and stored sources both give nothing. On Linux the first source is a keyed hash of
 * the machine id and the second a small file that storeId writes. The profile is gathered afresh
 * on every call from sysconf, the DMI directory and the os-release file; text that cannot be read
 * leaves its key out of the map.
 */
#ifdef _WIN32
// First: <windows.h> the way the Win32 pieces want it.
#include "win32/win32_device.h"
#endif

#include "device_facts.h"

#include "platform/save_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <cctype>
#include <limits>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace ombrix::host {
namespace {

// Fixed per application: the same machine gives other programs other identifiers.
constexpr char kAppIdKey[] = "ombrix-player/stable-device-id/v1";

// A missing, unreadable or blank file gives nullopt, so callers never have to test for an empty
// string.
std::optional<QString> readSmallText(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const QString text = QString::fromUtf8(f.read(4096)).trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// Reads KEY=value lines: VERSION_ID="22.04" is stored as 22.04. Comments, lines without '=' and
// lines with nothing before it are skipped, and a repeated key keeps its last value.
QHash<QString, QString> parseOsRelease(const QString& path) {
  QHash<QString, QString> out;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return out;
  const QStringList lines = QString::fromUtf8(f.read(65536)).split(QLatin1Char('\n'));
  for (const QString& raw : lines) {
    const QString line = raw.trimmed();
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (line.startsWith(QLatin1Char('#')) || eq <= 0) continue;
    QString value = line.mid(eq + 1).trimmed();
    // The length test keeps a lone quote character from counting as both ends of a pair.
    if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
        value.back() == value.front()) {
      value = value.mid(1, value.size() - 2);
    }
    out.insert(line.left(eq), value);
  }
  return out;
}

// Stops at the first character that is not a digit: "22.04" gives 22, and text without a leading
// digit gives 0. The limit of nine digits keeps the result inside an int.
int leadingNumber(const QString& text) {
  qint64 n = 0;
  int digits = 0;
  for (QChar c : text) {
    if (!c.isDigit() || digits >= 9) break;
    n = n * 10 + c.digitValue();
    ++digits;
  }
  return int(n);
}

QString defaultStoreFile() {
  return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/device_id");
}

}  // namespace

// The new GUID is handed out only once storeId has kept it; otherwise each call would answer with
// a different identifier. "registry" is the label for the stored source on Linux too, where it is
// a file.
QVariantMap stableDeviceIdMap(IdentitySources& sources) {
  const auto reply = [](const QString& id, const char* source) {
    return QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("source"), QString::fromLatin1(source)}};
  };
  if (auto id = sources.hardwareId()) return reply(*id, "hardware");
  if (auto id = sources.storedId()) return reply(*id, "registry");
  const QString fresh = sources.newGuidText();
  if (!fresh.isEmpty() && sources.storeId(fresh)) return reply(fresh, "registry");
  return reply(QString(), "none");
}

WindowsRelease windowsReleaseFromBuild(const QString& buildText) {
  WindowsRelease r;
#ifdef _WIN32
  // One rule on Windows: the one the device profile itself uses.
  const win32::OsRelease native = win32::osReleaseFromBuild(buildText.toStdString());
  r.sdk = native.sdk;
  r.osRelease = QString::fromStdString(native.text);
#else
  r.sdk = leadingNumber(buildText);
  // Build "22631" reads "11 (22631)" and "19045" reads "10 (19045)".
  r.osRelease = QStringLiteral("%1 (%2)").arg(r.sdk > 21999 ? QStringLiteral("11") : QStringLiteral("10"), buildText);
#endif
  return r;
}

// Writes the bytes in the order they come, grouped 8-4-4-4-12, without swapping the first three
// fields. Fewer than 16 bytes give an empty string; extra ones are ignored.
QString guidText(const QByteArray& b) {
  if (b.size() < 16) return {};
  const QByteArray hex = b.left(16).toHex().toUpper();
  return QStringLiteral("{%1-%2-%3-%4-%5}")
      .arg(QString::fromLatin1(hex.mid(0, 8)), QString::fromLatin1(hex.mid(8, 4)), QString::fromLatin1(hex.mid(12, 4)),
           QString::fromLatin1(hex.mid(16, 4)), QString::fromLatin1(hex.mid(20, 12)));
}

QString appSpecificMachineGuid(const QByteArray& machineIdHex) {
  const QByteArray trimmed = machineIdHex.trimmed();
  if (trimmed.size() != 32) return {};
  for (char c : trimmed) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
  }
  const QByteArray key = QByteArray::fromHex(trimmed);
  if (key == QByteArray(16, '\0')) return {};
  // The machine id is the key and the application's constant the message, so changing that
  // constant changes the identifier of every machine. Half of the 32-byte digest is enough for a
  // GUID.
  QByteArray mac = QMessageAuthenticationCode::hash(QByteArray(kAppIdKey), key, QCryptographicHash::Sha256).left(16);
  // Shape it as a random (version 4) GUID.
  mac[6] = char((quint8(mac[6]) & 0x0f) | 0x40);
  // The top two bits become 10, the standard variant mark: 0xFF turns into 0xBF.
  mac[8] = char((quint8(mac[8]) & 0x3f) | 0x80);
  return guidText(mac);
}

LinuxIdentitySources::LinuxIdentitySources(LinuxFactsPaths paths) : _paths(std::move(paths)) {
  if (_paths.storeFile.isEmpty()) _paths.storeFile = defaultStoreFile();
}

// Content other than 32 hex digits counts as no hardware id, and stableDeviceIdMap moves on to the
// stored one.
std::optional<QString> LinuxIdentitySources::hardwareId() {
  QFile f(_paths.machineIdFile);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const QString guid = appSpecificMachineGuid(f.read(256));
  if (guid.isEmpty()) return std::nullopt;
  return guid;
}

// Overlong or multi-line content is treated as absent, so a new identifier may then replace the
// file.
std::optional<QString> LinuxIdentitySources::storedId() {
  auto text = readSmallText(_paths.storeFile);
  if (!text || text->size() > 128 || text->contains(QLatin1Char('\n'))) return std::nullopt;
  return text;
}

bool LinuxIdentitySources::storeId(const QString& id) {
  if (!QDir().mkpath(QFileInfo(_paths.storeFile).absolutePath())) return false;
  QSaveFile f(_paths.storeFile);
  if (!f.open(QIODevice::WriteOnly)) return false;
  // Set before anything is written, so the identifier is readable by its owner alone from the
  // start.
  f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const QByteArray line = id.toUtf8() + '\n';
  if (f.write(line) != line.size()) {
    // After cancelWriting, commit discards the temporary file and an earlier identifier stays in
    // place.
    f.cancelWriting();
    f.commit();
    return false;
  }
  return platform::commitWhole(f);
}

// Upper case and braces match what guidText produces.
QString LinuxIdentitySources::newGuidText() { return QUuid::createUuid().toString(QUuid::WithBraces).toUpper(); }

QVariantMap linuxDeviceProfileMap(const LinuxFactsPaths& paths) {
  QVariantMap m;
  qint64 totalMb = 0;
#ifndef _WIN32
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  // Widened before multiplying, as the byte count can exceed a 32-bit long: 4194304 pages of 4096
  // bytes give 16384. A failed sysconf leaves 0.
  if (pages > 0 && pageSize > 0) totalMb = qint64(pages) * qint64(pageSize) / 1048576;
#endif
  m.insert(QStringLiteral("totalMemMb"), int(std::clamp<qint64>(totalMb, 0, std::numeric_limits<int>::max())));
  m.insert(QStringLiteral("isTv"), false);
  m.insert(QStringLiteral("isTablet"), false);
  if (auto v = readSmallText(paths.dmiDir + QStringLiteral("/sys_vendor"))) m.insert(QStringLiteral("manufacturer"), *v);
  if (auto v = readSmallText(paths.dmiDir + QStringLiteral("/product_name"))) m.insert(QStringLiteral("model"), *v);
  const auto os = parseOsRelease(paths.osReleaseFile);
  if (!os.isEmpty()) {
    const QString versionId = os.value(QStringLiteral("VERSION_ID"));
    QString pretty = os.value(QStringLiteral("PRETTY_NAME"));
    if (pretty.isEmpty()) pretty = (os.value(QStringLiteral("NAME")) + QLatin1Char(' ') + versionId).trimmed();
    m.insert(QStringLiteral("sdk"), leadingNumber(versionId));
    // The application takes a fact only as letters, digits, spaces and ",._()+-" (at most 64):
    // anything else ("GNU/Linux") becomes a space, so the release still reaches the reports.
    QString safe;
    for (const QChar c : pretty) {
      const bool kept = (c.unicode() < 0x80 && c.isLetterOrNumber()) || QStringLiteral(" ,._()+-").contains(c);
      safe += kept ? c : QLatin1Char(' ');
    }
    // Replaced characters can leave runs of spaces, which simplified() joins; the last trim
    // removes a space left at the end by the cut at 64.
    safe = safe.simplified().left(64).trimmed();
    if (!safe.isEmpty()) m.insert(QStringLiteral("osRelease"), safe);
  }
  m.insert(QStringLiteral("appVersionName"), QString::fromLatin1(kHostVersionName));
  m.insert(QStringLiteral("appBuild"), kHostBuild);
  return m;
}

#ifndef _WIN32
QVariantMap deviceProfileMap() { return linuxDeviceProfileMap(); }

QVariantMap stableDeviceIdMap() {
  LinuxIdentitySources sources;
  return stableDeviceIdMap(sources);
}
#endif

}  // namespace ombrix::host
