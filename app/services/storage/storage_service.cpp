/*
 * Provides the shared instance, the plain preference accessors and the small rules on keys, scopes
 * and identity that the history jobs build on. Getters read through typedRead, which throws on a
 * value of the wrong type, or looseRead, which returns none. Setters go through put and removeKey,
 * which turn a store failure into StorageError. The sync sink is shared by all instances and
 * guarded by a mutex, while the scope, revision and identity callbacks belong to each instance.
 */
#include "services/storage/storage_service.h"

#include <QRegularExpression>
#include <mutex>

#include "platform/digest.h"
#include "platform/log.h"
#include "services/cw/cw_extras.h"
#include "services/cw/cw_identity.h"
#include "services/playlists/playlists_repository.h"
#include "services/storage/storage_playlist_scopes.h"

namespace ombrix {

using platform::Preferences;
using platform::PrefValue;
namespace k = storage_keys;

namespace {
// Guards only the slot. syncSink hands out a shared pointer copy, so a caller can go on using its
// sink outside the lock after another has been set.
std::mutex gSinkMutex;
std::shared_ptr<SyncSink> gSink;
}  // namespace

StorageService& StorageService::instance() {
  // The initialiser runs once even if several threads arrive together, and the playlist scopes are
  // attached before anyone receives the reference. The object is never deleted, so its destructor
  // does not run during static teardown.
  static StorageService* service = [] {
    auto* s = new StorageService();  // lives until exit
    s->setPlaylistScopes(repositoryPlaylistScopes(PlaylistsRepository::instance()));
    return s;
  }();
  return *service;
}

HistoryIdentityOps StorageService::cwIdentityOps() {
  HistoryIdentityOps ops;
  ops.identityOf = [](const Channel& item, const std::optional<platform::OJson>& idn) -> std::any {
    // Extras that cannot be parsed count as absent, and the identity is then derived from the
    // channel alone.
    const std::optional<CwExtras> extras = idn ? CwExtras::fromJson(*idn) : std::nullopt;
    auto identity = CwIdentity::fromChannel(item, extras);
    // An empty key yields an empty std::any, which sameIdentity refuses to match. Otherwise two
    // items without a title key might be merged.
    if (!identity || identity->info.key.isEmpty()) return {};
    return *identity;
  };
  ops.same = [](const std::any& a, const std::any& b) {
    // The pointer form of any_cast gives null for an empty value or another type instead of
    // throwing, so such a pair simply compares as different.
    const auto* x = std::any_cast<CwIdentity>(&a);
    const auto* y = std::any_cast<CwIdentity>(&b);
    return x && y && CwIdentity::same(*x, *y);
  };
  ops.cleanExtras = [](const platform::OJson& idn) -> std::optional<platform::OJson> {
    // Parsing and writing back means that a row keeps only what CwExtras reproduces, not the
    // stored document as it was.
    const auto extras = CwExtras::fromJson(idn);
    if (!extras) return std::nullopt;
    return extras->toJson();
  };
  return ops;
}

StorageService::StorageService(std::shared_ptr<Preferences> prefs, QObject* parent)
    : QObject(parent), _prefs(std::move(prefs)), _identity(cwIdentityOps()) {}

StorageService::~StorageService() = default;

std::shared_ptr<SyncSink> StorageService::syncSink() {
  std::lock_guard lock(gSinkMutex);
  return gSink;
}

void StorageService::setSyncSink(std::shared_ptr<SyncSink> sink) {
  std::lock_guard lock(gSinkMutex);
  gSink = std::move(sink);
}

void StorageService::setIdentityOps(HistoryIdentityOps ops) { _identity = std::move(ops); }

void StorageService::setPlaylistScopes(std::shared_ptr<PlaylistScopes> scopes) { _playlists = std::move(scopes); }

Preferences& StorageService::prefs() const { return _prefs ? *_prefs : Preferences::instance(); }

// Directly connected slots run inside this call, and history jobs make it while still holding the
// chain lock. A slot must therefore not block until another history job has finished.
void StorageService::bumpRevision() {
  ++_revision;
  emit revisionChanged(_revision);
}

// ---- raw store helpers -------------------------------------------------------------------

void StorageService::put(const QString& key, const PrefValue& value) {
  if (!prefs().setValue(key, value)) throw StorageError("preferences write failed");
}

void StorageService::removeKey(const QString& key) {
  if (!prefs().remove(key)) throw StorageError("preferences remove failed");
}

// The loose read lets a history job treat a mistyped position or duration as missing instead of
// failing.
std::optional<qint64> StorageService::storedInt(const QString& key) const { return looseRead<qint64>(key); }

// Keys are removed one at a time. If one removal throws, the earlier ones stay removed and the
// rest are not tried.
void StorageService::removeKeysWhere(const std::function<bool(const QString&)>& test) {
  for (const QString& key : prefs().keys())
    if (test(key)) removeKey(key);
}

// ---- plain preferences -------------------------------------------------------------------

std::optional<QDateTime> StorageService::getLastUpdated() const {
  const auto ms = typedRead<qint64>(k::kHomeLastUpdated);
  if (!ms) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(*ms);
}

// Stored as milliseconds since the epoch, so the instant does not depend on the time zone. Unlike
// clearLastUpdated, this does not raise the revision.
void StorageService::setLastUpdated(const QDateTime& when) { put(k::kHomeLastUpdated, qint64(when.toMSecsSinceEpoch())); }

void StorageService::clearLastUpdated() {
  removeKey(k::kHomeLastUpdated);
  bumpRevision();
}

QString StorageService::getQualityPref() const {
  return typedRead<QString>(k::kQualityPref).value_or(QStringLiteral("auto"));
}
// Stored as given, without the check that setLiveEnginePref applies.
void StorageService::setQualityPref(const QString& value) { put(k::kQualityPref, value); }

QString StorageService::getVideoRendererPref() const {
  return typedRead<QString>(k::kVideoRendererPref).value_or(QStringLiteral("auto"));
}

std::optional<QString> StorageService::getFastFitPref() const { return looseRead<QString>(k::kFastFitPref); }
void StorageService::setFastFitPref(const QString& value) { put(k::kFastFitPref, value); }

std::optional<QString> StorageService::getAudioMem() const { return looseRead<QString>(k::kAudioMem); }
void StorageService::setAudioMem(const QString& value) {
  // Removing the key makes the getter return none afterwards, so an empty text never has to be
  // told apart from an unset one.
  if (value.isEmpty())
    removeKey(k::kAudioMem);
  else
    put(k::kAudioMem, value);
}

std::optional<QString> StorageService::getSubLang() const { return looseRead<QString>(k::kSubLang); }
void StorageService::setSubLang(const QString& value) {
  if (value.isEmpty())
    removeKey(k::kSubLang);
  else
    put(k::kSubLang, value);
}

std::optional<bool> StorageService::getSubBox() const { return looseRead<bool>(k::kSubBox); }
void StorageService::setSubBox(bool value) { put(k::kSubBox, value); }
std::optional<qint64> StorageService::getSubColor() const { return looseRead<qint64>(k::kSubColor); }
void StorageService::setSubColor(qint64 value) { put(k::kSubColor, value); }
std::optional<qint64> StorageService::getSubSize() const { return looseRead<qint64>(k::kSubSize); }
void StorageService::setSubSize(qint64 value) { put(k::kSubSize, value); }

// For example, " MPV " becomes "mpv", while an unknown name or a missing value becomes "auto".
QString StorageService::normalizeEngine(const std::optional<QString>& value) {
  if (!value) return QStringLiteral("auto");
  const QString v = value->trimmed().toLower();
  if (v == u"auto" || v == u"mpv" || v == u"media3") return v;
  return QStringLiteral("auto");
}

// Normalised on reading as well as on writing, so an unexpected stored text still gives a known
// engine. The raw getter below shows the stored text and tells an unset preference from a stored
// "auto".
QString StorageService::getLiveEnginePref() const { return normalizeEngine(typedRead<QString>(k::kLiveEnginePref)); }
std::optional<QString> StorageService::getLiveEnginePrefRaw() const { return looseRead<QString>(k::kLiveEnginePref); }
void StorageService::setLiveEnginePref(const QString& value) { put(k::kLiveEnginePref, normalizeEngine(value)); }

namespace {
// A missing key reads as an empty list, which fits the setters below: they remove the key instead
// of storing an empty list.
QStringList listOrEmpty(const std::optional<QStringList>& v) { return v.value_or(QStringList()); }
}  // namespace

QStringList StorageService::getLiveEngineForceMedia3() const {
  return listOrEmpty(typedRead<QStringList>(k::kLiveEngineForceMedia3));
}
QStringList StorageService::getLiveEngineForceMpv() const {
  return listOrEmpty(typedRead<QStringList>(k::kLiveEngineForceMpv));
}
QStringList StorageService::getLiveEngineAutoMpv() const {
  return listOrEmpty(typedRead<QStringList>(k::kLiveEngineAutoMpv));
}
QStringList StorageService::getVodEngineForceMpv() const {
  return listOrEmpty(typedRead<QStringList>(k::kVodEngineForceMpv));
}

// Generates the four list setters with one shared rule, so a change here alters all of them.
#define OMBRIX_LIST_SETTER(Name, Key)                      \
  void StorageService::Name(const QStringList& ids) {      \
    if (ids.isEmpty())                                     \
      removeKey(Key);                                      \
    else                                                   \
      put(Key, QStringList(ids));                          \
  }
OMBRIX_LIST_SETTER(setLiveEngineForceMedia3, k::kLiveEngineForceMedia3)
OMBRIX_LIST_SETTER(setLiveEngineForceMpv, k::kLiveEngineForceMpv)
OMBRIX_LIST_SETTER(setLiveEngineAutoMpv, k::kLiveEngineAutoMpv)
OMBRIX_LIST_SETTER(setVodEngineForceMpv, k::kVodEngineForceMpv)
#undef OMBRIX_LIST_SETTER

std::optional<QString> StorageService::getVodEnginePref() const { return looseRead<QString>(k::kVodEnginePref); }
void StorageService::setVodEnginePref(const QString& value) { put(k::kVodEnginePref, value); }
// A missing or mistyped flag counts as not seeded. The setter takes no value and can only turn the
// flag on.
bool StorageService::getVodEngineSeeded() const { return looseRead<bool>(k::kVodEngineSeeded).value_or(false); }
void StorageService::setVodEngineSeeded() { put(k::kVodEngineSeeded, true); }

std::optional<QString> StorageService::getEngineLedger() const { return looseRead<QString>(k::kEngineLedger); }
void StorageService::setEngineLedger(const QString& value) { put(k::kEngineLedger, value); }
void StorageService::clearEngineLedger() { removeKey(k::kEngineLedger); }

// The player lab values have no setters in this class. A missing one reads as none, a mistyped one
// throws.
std::optional<bool> StorageService::getPlayerLabOverlay() const { return typedRead<bool>(k::kPlayerLabOverlay); }
std::optional<QString> StorageService::getPlayerLabSurface() const {
  return typedRead<QString>(k::kPlayerLabSurface);
}
std::optional<QString> StorageService::getPlayerLabPath() const { return typedRead<QString>(k::kPlayerLabPath); }
std::optional<QString> StorageService::getPlayerLabTeardown() const {
  return typedRead<QString>(k::kPlayerLabTeardown);
}

// ---- small rules -------------------------------------------------------------------------

QString StorageService::stripRawTsMarker(const QString& text) {
  // Both markers are 7 characters long: "5.ts?tvr=ts" has 11 and is cut to "5.ts". A marker
  // followed by more text, as in "5.ts?tvr=ts&x=1", is left alone.
  if (text.endsWith(u"?tvr=ts") || text.endsWith(u"&tvr=ts")) return text.left(text.size() - 7);
  return text;
}

QString StorageService::scopeSuffixFromId(const QString& playlistId) {
  static const QRegularExpression kHexLead(QStringLiteral("^[0-9a-f]{8}"));
  // "3F2A-9C01-77" becomes "3f2a9c0177" and gives "~pl:3f2a9c01". An id without 8 leading hex
  // digits is hashed in its original form, so there dashes and letter case do matter.
  const QString compact = QString(playlistId).remove(u'-').toLower();
  if (kHexLead.match(compact).hasMatch()) return QString::fromLatin1(k::kScopeMarker) + compact.left(8);
  return QString::fromLatin1(k::kScopeMarker) + platform::sha1Hex(playlistId.toUtf8()).left(8);
}

// Both conditions are needed: a row with a "cwx_" id that has a stream URL is an ordinary row and
// must not be folded away.
bool StorageService::isIdentityOnly(const Channel& item) {
  return item.id().startsWith(u"cwx_") && item.streamUrl().trimmed().isEmpty();
}

QString StorageService::posKey(const QString& id, const QString& scope) {
  return QString::fromLatin1(k::kVodPositionPrefix) + id + scope;
}

// The scope comes last in both keys: id "42" in scope "~pl:1a2b3c4d" gives
// "vod_position_42~pl:1a2b3c4d" and "vod_position_42_dur~pl:1a2b3c4d". The shared prefix is what
// lets one prefix test clear both.
QString StorageService::durKey(const QString& id, const QString& scope) {
  return QString::fromLatin1(k::kVodPositionPrefix) + id + QString::fromLatin1(k::kDurationSuffix) + scope;
}

// A missing or throwing callback means no identity, so the item is not merged and the history
// operation goes on.
std::any StorageService::identityOf(const Channel& item, const std::optional<platform::OJson>& extras) const {
  if (!_identity.identityOf) return {};
  try {
    return _identity.identityOf(item, extras);
  } catch (...) {
    return {};
  }
}

bool StorageService::sameIdentity(const std::any& a, const std::any& b) const {
  // Two empty identities are not equal. Without this test, items of unknown title could be taken
  // for one another.
  if (!a.has_value() || !b.has_value() || !_identity.same) return false;
  try {
    return _identity.same(a, b);
  } catch (...) {
    return false;
  }
}

}  // namespace ombrix
