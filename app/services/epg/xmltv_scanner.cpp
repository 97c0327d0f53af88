#include "services/epg/xmltv_scanner.h"

namespace ombrix {
// Work in progress: stubs so dependants compile.
std::string normKeyUtf8(std::string_view) { return {}; }
QString normKey(QStringView) { return {}; }
bool isRealTvgId(QStringView id) {
  return !id.isEmpty() && !id.startsWith(u"m3u_") && !id.startsWith(u"tmp_");
}
bool isRealTvgIdUtf8(std::string_view id) {
  return !id.empty() && !id.starts_with("m3u_") && !id.starts_with("tmp_");
}
struct ScanFilter::State {
  QStringList tvgIds, names;
  Sets sets;
};
ScanFilter::ScanFilter() : _state(std::make_shared<State>()) {}
ScanFilter::ScanFilter(QStringList tvgIds, QStringList names)
    : _state(std::make_shared<State>(State{std::move(tvgIds), std::move(names), {}})) {}
const QStringList& ScanFilter::tvgIds() const { return _state->tvgIds; }
const QStringList& ScanFilter::names() const { return _state->names; }
bool ScanFilter::isEmpty() const { return true; }
const ScanFilter::Sets& ScanFilter::prepared() const { return _state->sets; }
struct XmltvScanner::Impl {
  qint64 fed = 0;
};
XmltvScanner::XmltvScanner(ScanOptions) : _d(std::make_unique<Impl>()) {}
XmltvScanner::~XmltvScanner() = default;
void XmltvScanner::add(const char*, size_t size) { _d->fed += qint64(size); }
ScanResult XmltvScanner::finish(qint64) { return {}; }
qint64 XmltvScanner::bytesFed() const { return _d->fed; }
bool XmltvScanner::stopped() const { return false; }
}  // namespace ombrix
