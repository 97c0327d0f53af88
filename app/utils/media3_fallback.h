#pragma once
// The hand-over from the native player to the standard one: the closed set of fallback
// reasons, whether a requested fallback is allowed in the present situation, what it teaches
// the engine choice for later (stream pin, ledger event) and the exit result a native-player
// screen returns to its opener. Stateless.
#include <QString>
#include <QStringList>
#include <optional>

#include "models/channel.h"

namespace ombrix {

class Media3FallbackReason {
public:
  // The eleven reasons in report-code order ("bridge" 0 … "max-failures" 10).
  static const QStringList& all();
  static bool isKnown(const QString& reason);
  static bool isQuality(const QString& reason);  // "sw-big" or "drops"
  // The report code (position in all()), -1 for an unknown reason.
  static int codeOf(const QString& reason);
  // "decoder-init", "decoding", "unsupported", "parsing" stay, "audio" → "audio-init",
  // anything else (also none) → "max-failures".
  static QString forTerminalCategory(const std::optional<QString>& categoryWire);
};

struct Media3FallbackContext {
  QString enginePref;
  bool lowTier = false;
  bool uhd = false;
  bool mpvWedged = false;
  bool pinnedMedia3 = false;
  bool alreadyFellBack = false;
  bool lowTvDevice = false;
};

enum class Media3LearnScope { none, stream, ledger, streamAndLedger };

class Media3FallbackPolicy {
public:
  // A refusal text, or none when the fallback is allowed.
  static std::optional<QString> denyReason(const QString& reason, const Media3FallbackContext& context);
  static bool allows(const QString& reason, const Media3FallbackContext& context);
  static Media3LearnScope learnScopeOf(const QString& reason);
  static int pinTtlDays(const QString& reason);
  static std::optional<QString> ledgerKey(const QString& reason, const std::optional<QString>& mime,
                                          const QString& streamClass);
};

struct Media3ExitResult {
  Channel item;
  int zapIndex = 0;
  bool useStandard = false;
  QString reason = QStringLiteral("back");  // "back", "relock", "unavailable", "fallback", "standard"
  std::optional<QString> fallbackReason;
  std::optional<bool> decodedUhd;
  std::optional<QString> videoMime;

  bool fellBack() const { return reason == u"fallback"; }
  bool openedStandard() const { return useStandard || reason == u"unavailable" || reason == u"fallback"; }
};

}  // namespace ombrix
