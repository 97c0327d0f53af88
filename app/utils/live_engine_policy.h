#pragma once
// Which engine plays an item: the standard libmpv player or the native Android player
// ("media3"). decideRoute takes every input as an argument; the engine router gathers them.
// Also the small text rules other code shares: the key of a live channel in the force lists,
// the raw-TS marker, the UHD test of a title, engine preference normalising and emulator
// tells. Pure functions, safe on any thread.
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/channel.h"

namespace ombrix {

enum class LiveEngine { mpv, media3 };

QString liveEngineName(LiveEngine engine);  // "mpv" / "media3"

struct EngineRoute {
  LiveEngine engine = LiveEngine::mpv;
  QString why;

  bool operator==(const EngineRoute& other) const = default;
  QString toString() const;  // "mpv:not-android"
};

// The inputs of decideRoute, in the order of its rules' table. A tri-state input is true,
// false or not reported (nullopt).
struct RouteInputs {
  bool autoPinned = false;        // an auto pin to the standard engine holds today
  Channel item;                   // the catalogue item
  bool emulator = false;          // the device counts as an emulator
  QSet<QString> forceMedia3Ids;   // channel keys forced to the native engine
  QSet<QString> forceMpvIds;      // channel keys forced to the standard engine (stored + session)
  std::optional<bool> hwAvc;      // hardware AVC decoder
  std::optional<bool> hwHevc;     // hardware HEVC decoder
  std::optional<bool> hwHevc4k;   // the HEVC decoder handles 4K
  bool isAndroid = false;         // false on every desktop
  bool learnedAvoid = false;      // the ledger advises against the native engine
  bool bridgeFlaky = false;       // the ledger marks the native bridge flaky
  bool learnedPrefer = false;     // the ledger prefers the native engine
  bool notLockedDown = true;      // the standard engine is not locked down
  bool lowTierWeak = false;       // low tier with weak or flaky hardware
  bool lowTvHw = false;           // live open on a low-tier TV with known hardware decoding
  bool media3Available = true;    // the native engine was not found missing
  bool gateWedged = false;        // the standard engine gate is wedged
  QString livePref = QStringLiteral("auto");
  bool vodForcedMpv = false;      // the VOD item is on the standard engine's force list
  QString vodPref = QStringLiteral("auto");
};

class LiveEnginePolicy {
public:
  static EngineRoute decideRoute(const RouteInputs& in);

  // The item's id, or its stream URL without the raw-TS marker when the id is empty.
  static QString channelKey(const Channel& item);

  static bool needsRawTsMarker(const QString& url);
  static QString withRawTsMarker(const QString& url);
  static QString stripRawTsMarker(const QString& url);

  static bool isUhd(const std::optional<QString>& group, const QString& name);
  static bool hasUhdToken(const QString& text);
  // Superscript, subscript, modifier, small-capital and full-width letters and digits
  // folded to ASCII, so a stylised "ᵁᴴᴰ" or "４Ｋ" still reads as UHD.
  static QString normalizeSuperscripts(const QString& text);

  static bool hasStrongEmulatorTell(const QStringList& tells);
  static bool isStrongEmulatorTell(const QString& tell);

  // "auto", "mpv" or "media3" (trimmed, lower-cased); anything else "auto".
  static QString normalizePrefOr(const std::optional<QString>& pref);
  static std::optional<QString> validPref(const std::optional<QString>& pref);
};

// Whether the standard engine is locked down. The emulator flag is fixed once at start-up.
class LegacyPlayerPolicy {
public:
  static bool lockedDownFor(bool flag);
  static void setEmulator(bool emulator);
  static bool emulator();
};

}  // namespace ombrix
