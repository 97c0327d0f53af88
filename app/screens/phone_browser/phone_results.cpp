/*
 * Turns the search controller's hits into a state, a hint and row data for the view. Each change
 * signal from the controller runs refresh(), which rebuilds the summary and emits changed(), while
 * row contents are read from the live hits on demand. Taps leave through the ports, and scrolling
 * near the end asks the controller for more.
 */
#include "screens/phone_browser/phone_results.h"

#include "screens/phone_browser/phone_content_metrics.h"
#include "utils/text_sanitizer.h"
#include "utils/title_split.h"
#include "widgets/phone_browser/phone_cells.h"

namespace ombrix {

PhoneResults::PhoneResults(MasterSearchController& master, PhoneResultsPorts ports, QObject* parent)
    : QObject(parent), _master(&master), _ports(std::move(ports)) {
  _group.setLabel(QStringLiteral("phone.results"));
  _rowHeight = PhoneContentMetrics::resultRowHeight(1);
  connect(&master, &MasterSearchController::changed, this, &PhoneResults::refresh);
  // Takes up hits the controller already held before the connection was made.
  refresh();
}

AppLocalizations PhoneResults::l10n() const {
  return _ports.l10n ? _ports.l10n() : AppLocalizations::forLanguageCode("en");
}

QString PhoneResults::goToLabel() const { return l10n().goToCategory(); }

void PhoneResults::setTextScale(double textScale) {
  const double h = PhoneContentMetrics::resultRowHeight(textScale);
  // The lower limit of 92 absorbs small scales: 1 sums to 71.6 and 1.3 to 87.08, so neither
  // signals a change, while 1.5 gives 97.4.
  if (h == _rowHeight) return;
  _rowHeight = h;
  emit rowHeightChanged();
}

void PhoneResults::refresh() {
  QString state = QStringLiteral("none");
  QString hint;
  int count = 0;
  if (_master) {
    count = int(_master->hits().size());
    // A search that polls a store still being prepared counts as not ready, not as loading.
    const bool preparing = _master->loading() && _master->polls() > 0;
    // Held hits win over the loading flags, so the list stays up while more are fetched. Loading
    // with no hits and no polls matches neither branch and stays "none".
    if (count > 0) {
      state = QStringLiteral("list");
    } else if (preparing || !_master->loading()) {
      state = QStringLiteral("hint");
      hint = preparing || _master->unavailable() ? l10n().masterSearchPreparing() : l10n().noResults();
    }
  }
  _state = state;
  _hint = hint;
  _count = count;
  // Rises even when state and count stay the same, so a binding that reads it can fetch its rows
  // again.
  ++_revision;
  emit changed();
}

QVariantMap PhoneResults::row(int index) const {
  if (!_master || index < 0 || index >= _master->hits().size()) return {};
  const MasterHit& hit = _master->hits().at(index);
  const QString category = hit.category == QLatin1String("Uncategorized") ? l10n().uncategorized() : hit.category;
  const PhoneTitleParts parts =
      title_split::splitTitleForRow(TextSanitizer::clean(hit.channel.name()), std::optional<QString>(category));
  QStringList caption;
  // Empty parts are left out, so no separator stands alone: 2010, 4K and Action give "2010 · 4K ·
  // Action", and without a qualifier "2010 · Action".
  if (parts.year && !parts.year->isEmpty()) caption << *parts.year;
  if (parts.qualifier && !parts.qualifier->isEmpty()) caption << *parts.qualifier;
  if (!category.isEmpty()) caption << category;
  QVariantMap out = phone_cells::thumbData(hit.channel);
  out.insert("title", parts.title);
  out.insert("caption", caption.join(QStringLiteral(" · ")));
  return out;
}

void PhoneResults::open(int index) {
  if (!_master || index < 0 || index >= _master->hits().size() || !_ports.open) return;
  // Copied before the call, so the item stays valid even if the port's work replaces the hits.
  const Channel item = _master->hits().at(index).channel;
  _ports.open(item);
}

void PhoneResults::goToCategory(int index) {
  if (!_master || index < 0 || index >= _master->hits().size() || !_ports.goToCategory) return;
  // The stored name, not the localised word the row shows.
  const QString category = _master->hits().at(index).category;
  _ports.goToCategory(category);
}

void PhoneResults::scrolled(double remainingBelow) {
  if (!_master || remainingBelow >= kLoadMoreWithinPx) return;
  // Scroll reports can keep coming while a page loads; the two loading flags hold back repeated
  // requests.
  if (_master->hasMore() && !_master->loadingMore() && !_master->loading()) _master->loadMore();
}

}  // namespace ombrix
