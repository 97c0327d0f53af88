/*
 * Turns the stage of a running load into the texts, bar value and active step of a loading panel.
 * The loading_panel functions are pure; the body model holds the current data and a tick count and
 * feeds both to them on each read, so its setters only store and signal. The full-screen model
 * owns a body while loading, drops it on failure, and moves the focus between Back and Retry.
 * update() drives that change and should come before takeInitialFocus(), which depends on its
 * result.
 */
#include "widgets/loading/section_loading_panel.h"

#include "services/catalog/load_failure.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

namespace ombrix {

namespace loading_panel {

QStringList sectionSteps() {
  return {QStringLiteral("checking"), QStringLiteral("categories"), QStringLiteral("downloading"),
          QStringLiteral("preparing")};
}

QStringList guideSteps() {
  return {QStringLiteral("checking"), QStringLiteral("downloading"), QStringLiteral("preparing"),
          QStringLiteral("saving")};
}

QString mb(qint64 bytes) { return QString::number(double(bytes) / 1048576.0, 'f', 1); }

namespace {
// Clamped before rounding, so a download that outgrows its announced size stays at 100. Halves
// round up: 99.5 shows as 100 although bytes are still due.
qint64 percentOf(double value) { return qint64(std::round(std::clamp(value, 0.0, 100.0))); }
}  // namespace

// The download line gains detail as figures arrive: none before the first byte, then megabytes,
// then a percentage once the total is known. 3145728 of 12582912 bytes gives 25, "3.0" and "12.0".
// An unknown stage, "error" included, gets the generic line.
QString lineFor(const AppLocalizations& strings, const QString& name, const LoadingPanelData& d) {
  if (d.stage == QLatin1String("checking")) return strings.loadChecking(name);
  if (d.stage == QLatin1String("categories")) return strings.loadCategories(name);
  if (d.stage == QLatin1String("downloading")) {
    if (d.received < 1) return strings.loadDownloading(name);
    if (d.total < 1) return strings.loadDownloadingMb(name, mb(d.received));
    const qint64 pct = percentOf(double(d.received * 100) / double(d.total));
    return strings.loadDownloadingPct(name, pct, mb(d.received), mb(d.total));
  }
  if (d.stage == QLatin1String("preparing")) {
    if (!d.fraction) return strings.loadPreparing(name);
    return strings.loadPreparingPct(name, percentOf(*d.fraction * 100.0));
  }
  if (d.stage == QLatin1String("saving")) return strings.loadSaving(name);
  return strings.loadGeneric(name);
}

// Needs at least one received byte, so the bar is absent rather than empty at the start of a
// download. "saving" can move the bar although its line shows no percentage.
std::optional<double> progressFor(const LoadingPanelData& d) {
  if (d.stage == QLatin1String("downloading") && d.received > 0 && d.total > 0) {
    return std::clamp(double(d.received) / double(d.total), 0.0, 1.0);
  }
  if (d.stage == QLatin1String("preparing") || d.stage == QLatin1String("saving")) {
    if (!d.fraction) return std::nullopt;
    return std::clamp(*d.fraction, 0.0, 1.0);
  }
  return std::nullopt;
}

int stepIn(const QStringList& steps, const QString& stage) {
  const int at = int(steps.indexOf(stage));
  if (at >= 0) return at;
  // Section steps have no "saving", so that stage keeps the last pill, index 3, lit instead of
  // clearing them all. The guide's list contains it and is matched above.
  if (stage == QLatin1String("saving") && !steps.isEmpty()) return int(steps.size()) - 1;
  return -1;
}

// The seconds count from the body's creation, not from the start of the stage: a download that
// begins at second 10 without a byte shows the waiting hint at once.
std::optional<QString> defaultHint(const AppLocalizations& strings, const LoadingPanelData& d, int elapsedSeconds) {
  if (d.stage == QLatin1String("downloading") && d.received < 1 && elapsedSeconds > 4) return strings.loadWaitingProvider();
  if ((d.stage == QLatin1String("preparing") || d.stage == QLatin1String("saving")) && elapsedSeconds >= 120) {
    return strings.loadSlowDevice();
  }
  return std::nullopt;
}

QString elapsedText(int elapsedSeconds) {
  const int s = std::max(0, elapsedSeconds);
  // The width of 2 pads but does not cut: 65 gives "01:05" and 6005 gives "100:05".
  return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace loading_panel

// ---- body ---------------------------------------------------------------------------------

SectionLoadingBodyModel::SectionLoadingBodyModel(std::function<AppLocalizations()> strings, Config config,
                                                 LoadingPanelData data, QObject* parent)
    : QObject(parent), _strings(std::move(strings)), _config(std::move(config)), _data(std::move(data)) {
  _timer = std::make_unique<platform::Timer>([this] { tick(); });
  _timer->start(1000);
}

SectionLoadingBodyModel::~SectionLoadingBodyModel() = default;

void SectionLoadingBodyModel::tick() {
  ++_elapsed;
  // Each tick arms the next one; without this the clock would stop after one second.
  _timer->start(1000);
  emit elapsedChanged();
}

void SectionLoadingBodyModel::setData(const LoadingPanelData& data) {
  // Repeated identical reports stop here, so the bindings are not evaluated again for nothing.
  if (data == _data) return;
  _data = data;
  emit dataChanged();
  emit elapsedChanged();  // the hint depends on the stage too
}

// Signals without comparing, because the builders are std::function objects, which have no
// equality.
void SectionLoadingBodyModel::setConfig(Config config) {
  _config = std::move(config);
  emit dataChanged();
  emit elapsedChanged();
}

// No text is cached: line() and hint() ask _strings anew on each read, so signalling is enough.
void SectionLoadingBodyModel::refreshTexts() {
  emit dataChanged();
  emit elapsedChanged();
}

QString SectionLoadingBodyModel::line() const {
  const AppLocalizations strings = _strings();
  if (_config.lineBuilder) return _config.lineBuilder(strings, _data);
  return loading_panel::lineFor(strings, _config.title, _data);
}

QString SectionLoadingBodyModel::hint() const {
  const AppLocalizations strings = _strings();
  const std::optional<QString> text = _config.hintBuilder ? _config.hintBuilder(strings, _data, _elapsed)
                                                          : loading_panel::defaultHint(strings, _data, _elapsed);
  return text.value_or(QString());
}

// ---- full-screen panel ----------------------------------------------------------------------

SectionLoadingPanelModel::SectionLoadingPanelModel(std::function<AppLocalizations()> strings,
                                                   std::function<void(std::function<void()>)> afterFrame,
                                                   QObject* parent)
    : ui::ViewModel(QStringLiteral("section-loading-panel"), parent, /*isScope=*/true),
      _strings(std::move(strings)),
      _afterFrame(std::move(afterFrame)),
      _backFocus(std::make_unique<kit::RepeatInertFocus>()),
      _retryFocus(std::make_unique<kit::RepeatInertFocus>()),
      _back(std::make_unique<kit::GlowFocusCardModel>(_backFocus.get())),
      _retry(std::make_unique<kit::GlowFocusCardModel>(_retryFocus.get())) {
  _backFocus->attachTo(focusNode());
  _retryFocus->attachTo(focusNode());
  // Retry stays out of focus travel until update() finds a failure with a retry action.
  _retryFocus->node().setCanRequestFocus(false);
  connect(_back.get(), &kit::GlowFocusCardModel::activated, this, [this] {
    // onBack is looked up at activation, so the owner may set or replace it after construction.
    if (onBack) onBack();
  });
  connect(_retry.get(), &kit::GlowFocusCardModel::activated, this, [this] {
    // Checked again here, since calling an empty std::function would throw.
    if (canRetry()) _onRetry();
  });
  connect(_backFocus.get(), &kit::TvFocusable::focusedChanged, this, &SectionLoadingPanelModel::focusIdChanged);
  connect(_retryFocus.get(), &kit::TvFocusable::focusedChanged, this, &SectionLoadingPanelModel::focusIdChanged);
  // The body exists before the first update(), so its clock runs from construction and that update
  // only refills it.
  _body = std::make_unique<SectionLoadingBodyModel>(_strings, SectionLoadingBodyModel::Config{});
}

// Members die in reverse order of declaration, so the cards go before the focus objects they point
// to.
SectionLoadingPanelModel::~SectionLoadingPanelModel() = default;

QString SectionLoadingPanelModel::focusId() const {
  if (_backFocus->focused()) return QStringLiteral("back");
  if (_retryFocus->focused()) return QStringLiteral("retry");
  return {};
}

QString SectionLoadingPanelModel::failureLine() const {
  const AppLocalizations strings = _strings();
  if (!_data.failureKey.isEmpty()) return CatalogLoadDiagnostics::withCode(strings._s(_data.failureKey));
  return CatalogLoadDiagnostics::withCode(strings.providerUnreachable());
}

void SectionLoadingPanelModel::update(const QString& title, const LoadingPanelData& data, bool failed,
                                      std::function<void()> onRetry) {
  // Read before _failed is overwritten. A second failed update leaves the focus alone, so a user
  // who moved to Back is not pulled away.
  const bool wasFailed = _started && _failed;
  _started = true;
  _title = title;
  _data = data;
  _failed = failed;
  _onRetry = std::move(onRetry);
  // canRetry() reads _failed and _onRetry, so this has to follow both assignments.
  _retryFocus->node().setCanRequestFocus(canRetry());
  if (_failed) {
    // Ends the clock as well; body() is null until loading starts again.
    _body.reset();
  } else if (!_body) {
    // A body inserted anew starts its clock at zero.
    _body = std::make_unique<SectionLoadingBodyModel>(_strings, SectionLoadingBodyModel::Config{_title}, _data);
  } else {
    _body->setConfig(SectionLoadingBodyModel::Config{_title});
    _body->setData(_data);
  }
  emit changed();
  // A load that fails while the panel is shown moves the focus to Retry.
  if (!wasFailed && canRetry() && _afterFrame) {
    // By the next frame the panel may be gone or loading again, hence the guarded pointer and the
    // second canRetry() check.
    const QPointer<SectionLoadingPanelModel> self(this);
    _afterFrame([self] {
      if (self && self->canRetry()) self->_retryFocus->requestFocus();
    });
  }
}

void SectionLoadingPanelModel::takeInitialFocus() {
  if (canRetry()) _retryFocus->requestFocus();
  else _backFocus->requestFocus();
}

}  // namespace ombrix
