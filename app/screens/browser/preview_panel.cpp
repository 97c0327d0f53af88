#include "screens/browser/preview_panel.h"

#include <QVariantMap>

#include <algorithm>

#include "screens/browser/browser_screen.h"
#include "services/epg/epg_service.h"
#include "ui/kit/tv_remote_keys.h"
#include "utils/text_sanitizer.h"
#include "widgets/browser/browser_row_models.h"

namespace ombrix {

double previewPanelWidth(double width, double shorterSide) {
  if (shorterSide >= 600) return std::clamp(0.4 * width, 380.0, 560.0);
  return std::clamp(width - 430, 340.0, 520.0);
}

BrowserPreviewPart::BrowserPreviewPart(BrowserScreenState& state) : _state(&state) {
  // The guide block follows the guide's change counter by itself.
  connect(&EpgService::instance(), &EpgService::changed, this, &BrowserPreviewPart::changed);
  connect(&state, &BrowserScreenState::zoneChanged, this, &BrowserPreviewPart::changed);
}

BrowserPreviewPart::~BrowserPreviewPart() = default;

void BrowserPreviewPart::dispose() { disconnect(&EpgService::instance(), nullptr, this, nullptr); }

QUrl BrowserPreviewPart::panelView() const { return QUrl(QStringLiteral("qrc:/screens/browser/qml/BrowserPreviewPanel.qml")); }

std::optional<Channel> BrowserPreviewPart::item() const {
  if (!_state) return std::nullopt;
  return const_cast<BrowserScreenState*>(_state.data())->_focusedChannel();
}

bool BrowserPreviewPart::focused() const { return _state && _state->_zone == BrowserZone::preview; }
int BrowserPreviewPart::action() const { return _state ? _state->_previewAction : 0; }
bool BrowserPreviewPart::hasItem() const { return item().has_value(); }
bool BrowserPreviewPart::radio() const { return _state && _state->_section == ContentSection::radios; }

QVariantMap BrowserPreviewPart::guide() const {
  QVariantMap g;
  const std::optional<Channel> c = item();
  if (!c) return g;
  const auto entries = EpgService::instance().entriesFor(c->tvgId().value_or(QString()), TextSanitizer::clean(c->name()));
  const QString programme = c->tvgProgram().value_or(QString()).trimmed();
  const auto& now = entries[0];
  const auto& next = entries[1];
  if (!now && !next && programme.isEmpty()) {
    g[QStringLiteral("mode")] = QStringLiteral("info");
    return g;
  }
  g[QStringLiteral("mode")] = QStringLiteral("guide");
  g[QStringLiteral("programme")] = now ? QString() : programme;
  if (now) {
    g[QStringLiteral("nowTitle")] = now->title;
    g[QStringLiteral("nowTime")] = now->timeRange();
    g[QStringLiteral("nowDescription")] = now->description.value_or(QString()).trimmed();
  }
  if (next) {
    g[QStringLiteral("nextTitle")] = next->title;
    g[QStringLiteral("nextTime")] = next->timeRange();
  }
  return g;
}

QVariantMap BrowserPreviewPart::texts() const {
  QVariantMap t;
  if (!_state) return t;
  for (const char* key : {"liveBadge", "watchNow", "channelInfo", "programInfoUnavailable", "guideNow", "upNext"})
    t[QString::fromLatin1(key)] = _state->strings()._s(QString::fromLatin1(key));
  return t;
}

void BrowserPreviewPart::onFocusedChannelChanged() { emit changed(); }

void BrowserPreviewPart::revealPreviewActions() {
  ++_reveal;
  emit revealRequested();
}

void BrowserPreviewPart::toggleMute() {
  // No preview engine runs on this desktop: only the flag and its icon change.
  _muted = !_muted;
  emit changed();
}

void BrowserPreviewPart::tapPicture() {
  if (!_state) return;
  _state->_previewAction = 0;
  _state->_setZone(BrowserZone::preview);
  revealPreviewActions();
  emit changed();
}

void BrowserPreviewPart::doubleTapPicture() { tapWatch(); }

void BrowserPreviewPart::tapWatch() {
  if (!_state) return;
  if (const std::optional<Channel> c = item()) _state->playHooks().onChannelActivate(*c);
}

void BrowserPreviewPart::tapFavorite() {
  if (!_state) return;
  const std::optional<Channel> c = item();
  if (!c || !_state->ports().toggleFavorite) return;
  _state->ports().toggleFavorite(*c);
  _state->itemModel().refreshFlags();
  emit _state->focusedChanged();
}

ui::KeyResult BrowserPreviewPart::previewKey(ui::LogicalKey key, const ui::KeyEvent& event) {
  if (!_state) return ui::KeyResult::Handled;
  const bool any = hasItem();
  if (key == ui::keys::ArrowRight) {
    if (any && _state->_previewAction < 2) ++_state->_previewAction;
    revealPreviewActions();
    emit changed();
  } else if (key == ui::keys::ArrowLeft) {
    if (_state->_previewAction == 0) _state->_setZone(BrowserZone::ch);
    else --_state->_previewAction;
    emit changed();
  } else if (key == ui::keys::ArrowUp || key == ui::keys::ArrowDown) {
    _state->_setZone(BrowserZone::ch);
    emit changed();
    return _state->_chKey(key, event);
  } else if (event.isDown() && kit::tvRemoteActivateEvent(event)) {
    if (!any) return ui::KeyResult::Handled;
    if (_state->_previewAction == 1) tapFavorite();
    else if (_state->_previewAction == 2) toggleMute();
    else tapWatch();
  }
  return ui::KeyResult::Handled;
}

namespace {
const bool kBrowserPreviewInstalled = [] {
  BrowserHookFactories::preview() = [](BrowserScreenState& s) -> std::unique_ptr<BrowserPreviewHooks> {
    return std::make_unique<BrowserPreviewPart>(s);
  };
  return true;
}();
}  // namespace

}  // namespace ombrix
