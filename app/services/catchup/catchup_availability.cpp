/*
 * Works out whether the current account offers catch-up and supplies the archive and the channel
 * index behind it. Adopting a live list builds the archive, publishes its count, then stores the
 * text and last the mirror; a restored catalogue goes through loadArchive() instead. Each run
 * notes the generation before it waits and compares it afterwards, so a run overtaken by a newer
 * one or by a reset gives up. The index cache has a generation of its own, handed back by the
 * caller when storing.
 */
#include "services/catchup/catchup_availability.h"

#include <QRegularExpression>

#include "platform/digest.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/async_event.h"
#include "services/catalog/catalog_database.h"
#include "services/catchup/catchup_repository.h"
#include "services/catchup/catchup_url.h"
#include "services/storage/parental_guard.h"

namespace ombrix {

using platform::Task;

namespace {

const QString kMirrorKey = QStringLiteral("catchup_avail_v1");
const QString kMetaKey = QStringLiteral("catchup_archive_v1");

// The key is taken by value, so the coroutine owns it while suspended.
Task<std::optional<QString>> databaseMetaGet(QString key) {
  std::optional<QString> value = co_await CatalogDatabase::instance().getMeta(key);
  co_return value;
}

Task<void> databaseMetaSet(QString key, QString value) {
  co_await CatalogDatabase::instance().setMeta(key, value);
}

}  // namespace

std::optional<CatchupAccount> catchupAccountOf(const AuthStatus& status) {
  if (!status.isXtream()) return std::nullopt;
  if (!status.xtreamUrl || !status.xtreamUsername || !status.xtreamPassword) return std::nullopt;
  // Server and user must hold more than blanks, whereas an empty password is accepted as long as
  // it is set. The values are returned untrimmed; fingerprintOf() tidies its own copies.
  if (status.xtreamUrl->trimmed().isEmpty() || status.xtreamUsername->trimmed().isEmpty()) return std::nullopt;
  return CatchupAccount{*status.xtreamUrl, *status.xtreamUsername, *status.xtreamPassword};
}

std::optional<CatchupCreds> catchupCredsFor(const AuthStatus& status, const Channel& channel) {
  const std::optional<CatchupAccount> account = catchupAccountOf(status);
  if (!account) return catchup_url::forChannel(channel, std::nullopt, std::nullopt, std::nullopt);
  return catchup_url::forChannel(channel, account->server, account->username, account->password);
}

// ---- index ----------------------------------------------------------------------------------

Task<CatchupIndexPtr> buildCatchupIndex(QList<Channel> channels, CatchupArchivePtr archive,
                                        std::function<bool()> isStale, ParentalGuard* guard) {
  auto collected = std::make_shared<QList<Channel>>();
  const CatchupArchivePtr used =
      archive ? archive : std::make_shared<const CatchupArchive>(QString(), QList<QPair<QString, int>>());
  const EpgEntry mark{};  // empty title, start and stop at the epoch
  // The callback filters and collects in one pass: a channel with archive days that is not hidden
  // gets the single placeholder row and joins the list, others give no row. A null guard hides
  // nothing.
  GuideRowsOf rowsOf = [collected, used, guard, mark](const Channel& channel) -> QList<EpgEntry> {
    if (catchupDaysFor(channel, used.get()) <= 0) return {};
    if (guard && guard->isHidden(channel)) return {};
    collected->append(channel);
    return {mark};
  };
  // Calling an empty std::function throws, so the builder gets one that answers false instead.
  std::function<bool()> cancelled = isStale ? isStale : std::function<bool()>([] { return false; });
  GuideIndexPtr guide = co_await buildGuideIndex(std::move(channels), std::move(rowsOf), cancelled);
  if (!guide || (isStale && isStale())) co_return CatchupIndexPtr();
  auto index = std::make_shared<CatchupIndex>();
  index->guide = std::move(guide);
  index->channels = std::move(collected);
  index->archive = used;
  co_return index;
}

CatchupIndexCache& CatchupIndexCache::instance() {
  static CatchupIndexCache cache;
  return cache;
}

// A hit needs the very same list object, archive object and revision; equal contents are not
// enough. The list is held weakly, so the cache does not keep it alive, and a new list at a reused
// address cannot pass for the old one.
CatchupIndexPtr CatchupIndexCache::lookup(const std::shared_ptr<const QList<Channel>>& channels,
                                          const CatchupArchivePtr& archive, int revision) const {
  if (!_index) return nullptr;
  const auto held = _channels.lock();
  if (!held || held != channels) return nullptr;
  if (_archive != archive || _revision != revision) return nullptr;
  return _index;
}

void CatchupIndexCache::store(const std::shared_ptr<const QList<Channel>>& channels, const CatchupArchivePtr& archive,
                              int revision, CatchupIndexPtr index, int generation) {
  // The caller reads generation() before it starts building; an invalidate() in between raises the
  // number and the outdated index is dropped here.
  if (generation != _generation) return;
  _channels = channels;
  _archive = archive;
  _revision = revision;
  _index = std::move(index);
}

void CatchupIndexCache::invalidate() {
  _channels.reset();
  _archive.reset();
  _revision = -1;
  _index.reset();
  ++_generation;
}

// ---- availability ---------------------------------------------------------------------------

CatchupAvailability& CatchupAvailability::instance() {
  // Never deleted, so references stay valid even while other statics are destroyed at exit.
  static CatchupAvailability* availability = new CatchupAvailability();
  return *availability;
}

CatchupAvailability::CatchupAvailability(QObject* parent)
    : QObject(parent), _metaGet(&databaseMetaGet), _metaSet(&databaseMetaSet) {}

// An empty function brings back the database version, so both members can always be called.
void CatchupAvailability::setMetaStore(MetaGet get, MetaSet set) {
  _metaGet = get ? std::move(get) : MetaGet(&databaseMetaGet);
  _metaSet = set ? std::move(set) : MetaSet(&databaseMetaSet);
}

platform::Preferences& CatchupAvailability::prefs() const {
  return _prefs ? *_prefs : platform::Preferences::instance();
}

std::optional<QString> CatchupAvailability::fingerprintOf(const AuthStatus* status) {
  if (!status) return std::nullopt;
  const std::optional<CatchupAccount> account = catchupAccountOf(*status);
  if (!account) return std::nullopt;
  const std::pair<QString, QString> key{account->server, account->username};
  // The memo compares server and user as given, and an empty answer is remembered too.
  if (_memoKey && *_memoKey == key) return _memoResult;
  std::optional<QString> result;
  try {
    // Spellings of one account must give one fingerprint: server "Srv//" with user "ann " is
    // hashed as "srv|ann". The user name keeps its case.
    QString server = account->server.trimmed().toLower();
    while (server.endsWith(QLatin1Char('/'))) server.chop(1);
    const QString user = account->username.trimmed();
    if (!server.isEmpty() && !user.isEmpty())
      result = platform::sha1Hex((server + QLatin1Char('|') + user).toUtf8()).left(12);
  } catch (...) {
    result.reset();
  }
  _memoKey = key;
  _memoResult = result;
  return result;
}

void CatchupAvailability::publish(const std::optional<QString>& fingerprint, int count) {
  // Listeners hear only of real changes; publishing the same pair again is silent.
  if (_published == fingerprint && _count == count) return;
  _published = fingerprint;
  _count = count;
  emit changed();
}

void CatchupAvailability::writeMirror(const QString& fingerprint, int count) {
  try {
    prefs().setString(kMirrorKey, fingerprint + QLatin1Char(':') + QString::number(count));
  } catch (...) {
  }
}

void CatchupAvailability::hydrate(platform::Preferences* store) {
  if (!store) return;
  try {
    const std::optional<QString> v = store->getString(kMirrorKey);
    if (!v) return;
    const qsizetype colon = v->indexOf(QLatin1Char(':'));
    if (colon < 0) return;
    static const QRegularExpression fp(QStringLiteral("^[0-9a-f]{12}$"));
    const QString fingerprint = v->left(colon);
    // Everything is checked before the first assignment, so a malformed mirror leaves the
    // published state as it was. The upper bound on the count also keeps the cast to int in range.
    if (!fp.match(fingerprint).hasMatch()) return;
    bool ok = false;
    const qint64 count = v->mid(colon + 1).toLongLong(&ok);
    if (!ok || count < 0 || count > 10'000'000) return;
    // Set directly and not through publish(), so changed() is not emitted.
    _published = fingerprint;
    _count = int(count);
  } catch (...) {
  }
}

bool CatchupAvailability::visibleFor(const AuthStatus* status) {
  if (_count <= 0 || !_published) return false;
  // _published holds a value here, so a status without an account can never match.
  return fingerprintOf(status) == _published;
}

Task<void> CatchupAvailability::onLiveAdopted(QList<Channel> channels, AuthStatus status) {
  // Done before the account check, because the cached index belongs to the previous list whatever
  // the new account is.
  CatchupIndexCache::instance().invalidate();
  const std::optional<QString> fingerprint = fingerprintOf(&status);
  if (!fingerprint) {
    ++_generation;
    _current.reset();
    _loaded.reset();
    publish(std::nullopt, 0);
    co_return;
  }
  const int g = ++_generation;
  // Resets are counted apart from generations: a newer adoption also raises _generation, but only
  // a reset requires the stored text to be blanked below.
  const int r = _resetCount;
  try {
    co_await yieldToLoop();
    // An adoption that arrived during the yield ends this run before the costly build.
    if (_generation != g) co_return;
    std::function<bool()> stale = [this, g] { return _generation != g; };
    const CatchupArchivePtr archive = co_await CatchupArchive::build(std::move(channels), *fingerprint, stale);
    if (!archive) co_return;
    _current = archive;
    _loaded.reset();
    // Published before encoding and writing, so the screen does not wait for the database.
    publish(*fingerprint, archive->count());
    const std::optional<CatchupEncoded> encoded = co_await archive->encode(stale);
    if (!encoded) co_return;
    bool written = false;
    try {
      co_await _metaSet(kMetaKey, encoded->text);
      written = true;
    } catch (...) {
    }
    // A reset during the write would leave this account's text behind, so it is replaced by a
    // blank one, which decodeSliced() reads as no archive.
    if (_resetCount != r) {
      try {
        co_await _metaSet(kMetaKey, QString());
      } catch (...) {
      }
      co_return;
    }
    // The mirror comes last and needs a successful write, so this run never announces an archive
    // it failed to store.
    if (written && _generation == g) writeMirror(*fingerprint, archive->count());
  } catch (...) {
    platform::logLine("Catchup", QStringLiteral("archive update failed"), platform::LogLevel::Warning);
  }
}

// Tries the adopted archive, then the one read earlier, then the database. Null can mean stale,
// failed, absent or belonging to another account; archiveReadFailed() singles out the failed read.
Task<CatchupArchivePtr> CatchupAvailability::loadArchive(QString fingerprint, std::function<bool()> isStale) {
  // Copies: a member handed to co_return directly is moved out of (QCoro takes it as U&&).
  if (_current && _current->fingerprint() == fingerprint) {
    CatchupArchivePtr current = _current;
    co_return current;
  }
  if (_loaded && _loaded->fingerprint() == fingerprint) {
    CatchupArchivePtr loaded = _loaded;
    co_return loaded;
  }
  const int g = _generation;
  // A new attempt withdraws the earlier failure of this account; one noted for another account
  // stays.
  if (_failedRead == fingerprint) _failedRead.reset();
  bool failed = false;
  CatchupArchivePtr archive;
  try {
    const std::optional<QString> text = co_await _metaGet(kMetaKey);
    if (isStale && isStale()) co_return CatchupArchivePtr();
    archive = co_await CatchupArchive::decodeSliced(text, isStale);
  } catch (...) {
    failed = true;
  }
  if (failed) {
    if (!(isStale && isStale()) && _generation == g) _failedRead = fingerprint;
    co_return CatchupArchivePtr();
  }
  // One key serves all accounts, so the stored text may belong to another one.
  if (!archive || archive->fingerprint() != fingerprint) co_return CatchupArchivePtr();
  // The caller still gets an archive read across a generation change, but it is not kept for later
  // calls.
  if (_generation == g) _loaded = archive;
  co_return archive;
}

Task<void> CatchupAvailability::onCatalogRestored(AuthStatus status) {
  const std::optional<QString> fingerprint = fingerprintOf(&status);
  if (!fingerprint) co_return;
  // Raised before loadArchive() takes its own snapshot, so that both compare against the same
  // number.
  const int g = ++_generation;
  try {
    std::function<bool()> stale = [this, g] { return _generation != g; };
    const CatchupArchivePtr archive = co_await loadArchive(*fingerprint, stale);
    // Without an archive the hydrated count and the mirror stay as they are.
    if (!archive || _generation != g) co_return;
    publish(*fingerprint, archive->count());
    writeMirror(*fingerprint, archive->count());
  } catch (...) {
  }
}

void CatchupAvailability::markEmpty(const QString& fingerprint) {
  // The fingerprint stays published with a count of 0, which makes visibleFor() answer false.
  publish(fingerprint, 0);
  writeMirror(fingerprint, 0);
}

void CatchupAvailability::reset() {
  // Both counters move first: waiting runs see themselves as stale, and one in the middle of its
  // write blanks the text afterwards.
  ++_generation;
  ++_resetCount;
  _published.reset();
  _count = 0;
  _current.reset();
  _loaded.reset();
  _failedRead.reset();
  // Each outside step has its own try, so a failure in one does not keep the others or the signal
  // from running.
  try {
    CatchupRepository::instance().clearCache();
  } catch (...) {
  }
  CatchupIndexCache::instance().invalidate();
  try {
    prefs().remove(kMirrorKey);
  } catch (...) {
  }
  // Emitted without the comparison made in publish(), even if nothing was published before.
  emit changed();
}

}  // namespace ombrix
