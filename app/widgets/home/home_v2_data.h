#pragma once
// Home view data. The title functions below are shared with the display-title utility and
// the phone browser's title splitting, which rely on exactly these rules.
#include <QHash>
#include <QList>
#include <QRgb>
#include <QString>
#include <optional>

#include "models/auth_status.h"
#include "models/channel.h"
#include "ui/kit/app_status_bar.h"
#include "models/subscription_facts.h"

namespace ombrix {

class AppLocalizations;

// Tone of the status pill's expiry line.
enum class HomeV2Tone { calm, warn, danger };
QString homeV2ToneName(HomeV2Tone tone);

struct HomeV2StatusInfo {
  QRgb color = 0;
  QString label;
  std::optional<QString> expiry;
  HomeV2Tone tone = HomeV2Tone::calm;
  std::optional<QString> devices;
  std::optional<QString> version;
  std::optional<QString> hint;
  bool operator==(const HomeV2StatusInfo&) const = default;
};

struct HomeV2HeroInfo {
  QString title;
  std::optional<QString> detail;
  std::optional<double> progress;
  bool operator==(const HomeV2HeroInfo&) const = default;
};

struct HomeV2RailItem {
  Channel channel;
  QString title;
  QString subtitle;
  std::optional<double> progress;
};

// Watched fraction and time left (ms) of resume items, by item id.
using HomeProgressMap = QHash<QString, double>;
using HomeRemainingMap = QHash<QString, qint64>;

class HomeV2Data {
public:
  // ---- item tests ----
  // Exactly "movie" or "series".
  static bool isVod(const Channel& item);
  // First movie or series, -1 when none; the hero and its play control follow it.
  static int heroIndex(const QList<Channel>& items);

  // ---- texts ----
  static QString typeLabel(const AppLocalizations& l10n, const QString& kind);
  // "{m} min left" / "{h}h {mm}m left"; minutes rounded up from the exact milliseconds, so a
  // positive remainder never reads "0 min". None when absent or not positive.
  static std::optional<QString> timeLeft(const AppLocalizations& l10n, std::optional<qint64> remainingMs);
  // Digit grouping of the tile counts by language code.
  static QString groupedCount(qint64 count, const QString& languageCode);
  // Drops empty parts, joins the rest with " · ".
  static QString joined(const QList<std::optional<QString>>& parts);

  // ---- records ----
  static std::optional<HomeV2HeroInfo> hero(const AppLocalizations& l10n, const QList<Channel>& items,
                                            const HomeRemainingMap& remaining, const HomeProgressMap& progress);
  static QList<HomeV2RailItem> rail(const AppLocalizations& l10n, const QList<Channel>& items,
                                    const HomeProgressMap& progress, const HomeRemainingMap& remaining);
  static std::optional<HomeV2StatusInfo> status(const AppLocalizations& l10n, const kit::AppStatusModel& model,
                                                const std::optional<SubscriptionFacts>& account);
  static HomeV2StatusInfo offline(const AppLocalizations& l10n);
  // The backend did not answer the last device call (and none is running now).
  static bool isOffline(const std::optional<AuthStatus>& auth, bool activationInFlight);
};

// Title without a trailing "(YYYY)" / "[YYYY]" year.
QString stripHomeYear(const QString& text);

}  // namespace ombrix
