#pragma once
// Which live channels of the current Xtream account keep an archive, published for the home
// screen (fingerprint and count), rebuilt from every adopted live section, stored in the
// catalog database ("catchup_archive_v1") and mirrored in the preferences ("catchup_avail_v1"
// = "<fingerprint>:<count>") so catch-up can be offered before a catalog is loaded. A
// generation guards every run: a newer adoption, a restore or a reset makes an older run stop
// without writing anything. UI-thread singleton.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "models/auth_status.h"
#include "models/channel.h"
#include "platform/async.h"
#include "services/catchup/catchup_archive.h"
#include "services/catchup/catchup_model.h"
#include "services/epg/guide_index.h"

namespace ombrix {
namespace platform {
class Preferences;
}
class ParentalGuard;

// The Xtream account of a device-call status (server, user name, password), when it has one.
struct CatchupAccount {
  QString server;
  QString username;
  QString password;
};
std::optional<CatchupAccount> catchupAccountOf(const AuthStatus& status);
// Timeshift credentials of a channel: its own live URL first, else the status's account.
std::optional<CatchupCreds> catchupCredsFor(const AuthStatus& status, const Channel& channel);

struct CatchupIndex {
  GuideIndexPtr guide;
  std::shared_ptr<const QList<Channel>> channels;  // live-list order
  CatchupArchivePtr archive;                       // never null (an empty one without archive)
  int daysFor(const Channel& channel) const { return catchupDaysFor(channel, archive.get()); }
};
using CatchupIndexPtr = std::shared_ptr<const CatchupIndex>;

platform::Task<CatchupIndexPtr> buildCatchupIndex(QList<Channel> channels, CatchupArchivePtr archive,
                                                  std::function<bool()> isStale, ParentalGuard* guard);

class CatchupIndexCache {
public:
  static CatchupIndexCache& instance();
  CatchupIndexPtr lookup(const std::shared_ptr<const QList<Channel>>& channels, const CatchupArchivePtr& archive,
                         int revision) const;
  void store(const std::shared_ptr<const QList<Channel>>& channels, const CatchupArchivePtr& archive, int revision,
             CatchupIndexPtr index, int generation);
  int generation() const { return _generation; }
  void invalidate();

private:
  std::weak_ptr<const QList<Channel>> _channels;
  CatchupArchivePtr _archive;
  int _revision = -1;
  CatchupIndexPtr _index;
  int _generation = 0;
};

class CatchupAvailability : public QObject {
  Q_OBJECT

public:
  static CatchupAvailability& instance();
  explicit CatchupAvailability(QObject* parent = nullptr);

  // Test hooks: the preferences (null = the process-wide store) and the catalog meta store
  // (defaults to the catalog database).
  using MetaGet = std::function<platform::Task<std::optional<QString>>(QString key)>;
  using MetaSet = std::function<platform::Task<void>(QString key, QString value)>;
  void setPreferences(platform::Preferences* prefs) { _prefs = prefs; }
  void setMetaStore(MetaGet get, MetaSet set);

  // The first 12 hex digits of SHA-1("<server lower-cased, no trailing '/'>|<user>"), memoised
  // for the last account asked for.
  std::optional<QString> fingerprintOf(const AuthStatus* status);

  void hydrate(platform::Preferences* prefs);
  bool visibleFor(const AuthStatus* status);
  platform::Task<void> onLiveAdopted(QList<Channel> channels, AuthStatus status);
  platform::Task<void> onCatalogRestored(AuthStatus status);
  platform::Task<CatchupArchivePtr> loadArchive(QString fingerprint, std::function<bool()> isStale);
  void markEmpty(const QString& fingerprint);
  bool archiveReadFailed(const QString& fingerprint) const { return _failedRead == fingerprint; }
  void reset();

  std::optional<QString> publishedFingerprint() const { return _published; }
  int publishedCount() const { return _count; }
  CatchupArchivePtr currentArchive() const { return _current; }

signals:
  void changed();

private:
  platform::Preferences& prefs() const;
  void publish(const std::optional<QString>& fingerprint, int count);
  void writeMirror(const QString& fingerprint, int count);

  platform::Preferences* _prefs = nullptr;
  MetaGet _metaGet;
  MetaSet _metaSet;
  std::optional<QString> _published;
  int _count = 0;
  CatchupArchivePtr _current;
  CatchupArchivePtr _loaded;
  int _generation = 0;
  int _resetCount = 0;
  std::optional<QString> _failedRead;
  // The last account asked for (server and user as given) and its answer.
  std::optional<std::pair<QString, QString>> _memoKey;
  std::optional<QString> _memoResult;
};

}  // namespace ombrix
