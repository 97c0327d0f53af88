#pragma once
// Catch-up listings and the learned settings of each account. One listing request in flight at
// a time (a request for another channel cancels it); listings from the panel are kept 600 s,
// six at most; a failed or empty panel listing falls back to the started programmes of the
// guide (marked limited) and is not kept. The panel's clock offset is measured once per 12 h
// and shared while it runs. Every preference failure is swallowed. UI-thread object.
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "models/channel.h"
#include "platform/async.h"
#include "services/catchup/catchup_model.h"
#include "platform/shared_result.h"

namespace ombrix {
namespace platform {
class Preferences;
}

class CatchupRepository {
public:
  static constexpr qint64 kListingTtlSec = 600;
  static constexpr int kListingEntries = 6;
  static constexpr qint64 kOffsetReuseSec = 43200;

  static CatchupRepository& instance();
  CatchupRepository();

  // Test hooks: the preferences store (null = the process-wide one), the wall clock in seconds,
  // the panel requests and the guide fallback.
  using ListingFetch = std::function<platform::Task<QList<CatchupProgramme>>(
      CatchupCreds, platform::CancelToken, int archiveDays, qint64 nowSec)>;
  using ClockFetch = std::function<platform::Task<std::optional<ServerClock>>(CatchupCreds)>;
  using GuideFallback = std::function<QList<CatchupProgramme>(const Channel&, qint64 nowSec)>;
  void setPreferences(platform::Preferences* prefs) { _prefs = prefs; }
  void setListingFetch(ListingFetch fetch);
  void setClockFetch(ClockFetch fetch);
  void setGuideFallback(GuideFallback fallback);

  platform::Task<CatchupListing> load(Channel channel, CatchupCreds creds, std::function<bool()> isCancelled,
                                      int archiveDays, QString fingerprint);
  void cancelInFlight();
  void clearCache();

  platform::Task<std::optional<qint64>> panelOffset(CatchupCreds creds, CatchupPrefs prefs, QString fingerprint);
  std::optional<QString> measuredZone(const QString& fingerprint) const;
  void saveOffset(const QString& fingerprint, qint64 offsetSec, const std::optional<QString>& zone);
  // The running measurement of an account (null when none runs).
  SharedResult<std::optional<qint64>> runningMeasurement(const QString& fingerprint) const {
    return _measuring.value(fingerprint);
  }

  CatchupPrefs loadPrefs(const QString& fingerprint) const;
  std::optional<QString> loadNegative(const QString& fingerprint) const;
  void saveShift(const QString& fingerprint, int hours);
  void saveExactDuration(const QString& fingerprint);
  void saveNegative(const QString& fingerprint, const QString& text);
  void markSuccess(const QString& fingerprint, CatchupForm form);

  // The guide's started programmes of a channel (no clock start), in guide order.
  static QList<CatchupProgramme> guideProgrammes(const Channel& channel, qint64 nowSec);

private:
  struct CacheEntry {
    QString key;
    CatchupListing listing;
    qint64 atSec = 0;
  };
  platform::Preferences& prefs() const;
  qint64 wallSec() const;
  platform::Task<CatchupListing> fetch(QString key, Channel channel, CatchupCreds creds, int archiveDays,
                                       platform::CancelToken token, qint64 now);
  platform::Task<void> trackFetch(QString key, SharedResult<CatchupListing> pending, platform::CancelToken token);
  platform::Task<std::optional<qint64>> measureOffset(CatchupCreds creds, QString fingerprint);
  platform::Task<void> trackMeasurement(QString fingerprint, SharedResult<std::optional<qint64>> pending);
  void remember(const QString& key, const CatchupListing& listing, qint64 atSec);

  platform::Preferences* _prefs = nullptr;
  ListingFetch _listingFetch;
  ClockFetch _clockFetch;
  GuideFallback _guideFallback;
  QHash<QString, QString> _zones;
  QHash<QString, SharedResult<std::optional<qint64>>> _measuring;
  QList<CacheEntry> _cache;  // least recent first
  QHash<QString, SharedResult<CatchupListing>> _running;
  std::optional<platform::CancelToken> _inFlightToken;
  QString _inFlightKey;
};

}  // namespace ombrix
