#include "services/epg/epg_store.h"

namespace ombrix {
// Work in progress: stubs so dependants compile.
struct EpgStore::Data {};
EpgStore EpgStore::decode(QByteArray) { throw EpgFormatError("EPG store truncated"); }
std::optional<EpgStore> EpgStore::tryDecode(QByteArray, QString* error) {
  if (error) *error = QStringLiteral("EPG store truncated");
  return std::nullopt;
}
std::optional<EpgStore> EpgStore::tryDecodeFile(const QString&, QString* error) {
  if (error) *error = QStringLiteral("io: not implemented");
  return std::nullopt;
}
int EpgStore::resolve(const QString&, const QString&) const { return -1; }
QList<EpgEntry> EpgStore::scheduleOf(int) const { return {}; }
QString EpgStore::channelId(int) const { return {}; }
EpgStore EpgStore::decodeImpl(QByteArray) { return {}; }
}  // namespace ombrix
