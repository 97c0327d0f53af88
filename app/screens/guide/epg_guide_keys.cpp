// The guide screen's zones, keys, cursor moves, jumps, scrolling and taps.
#include "screens/guide/epg_guide_screen.h"

#include "platform/clock.h"
#include "ui/engine/focus.h"
#include "ui/engine/navigator.h"
#include "ui/kit/dpad_direction.h"
#include "ui/kit/tv_remote_keys.h"

namespace ombrix {

using namespace guide_nav;
namespace keys = ui::keys;

namespace {
bool isArrowKey(int key) {
  return key == keys::ArrowUp || key == keys::ArrowDown || key == keys::ArrowLeft || key == keys::ArrowRight;
}
bool pageForward(int key) { return key == Qt::Key_PageDown || key == keys::ChannelUp; }
bool pageBack(int key) { return key == Qt::Key_PageUp || key == keys::ChannelDown; }
}  // namespace

void EpgGuideScreenState::setZone(GuideZone zone) {
  if (_zone == zone) return;
  _zone = zone;
  _strip->setZoneFocused(zone == GuideZone::search);
  emit cursorChanged();
  emit headerChanged();
  emit searchChanged();
}

void EpgGuideScreenState::setCursor(GuideCursor cursor) {
  if (_cursor == cursor) return;
  _cursor = cursor;
  emit cursorChanged();
  emit headerChanged();
}

void EpgGuideScreenState::setViewStart(qint64 start) {
  if (_viewStart == start) return;
  _viewStart = start;
  emit windowChanged();
}

qint64 EpgGuideScreenState::_clampToView(qint64 t) const {
  if (t < _viewStart) return _viewStart;
  if (t < _viewStart + _span) return t;
  return _viewStart + _span - 1;
}

int EpgGuideScreenState::_progAt(const QList<EpgEntry>& schedule, qint64 t) const {
  return guideProgCoveringVisible(schedule, t, _viewStart, _viewStart + _span);
}

ui::KeyResult EpgGuideScreenState::handleKey(const ui::KeyEvent& event) {
  if (!shown()) return ui::KeyResult::Ignored;
  if (_deps.focus && kit::tvPrimaryFocusInsideEditableText(*_deps.focus)) return ui::KeyResult::Ignored;
  if ((_zone == GuideZone::search || _zone == GuideZone::results) && !searchEnabled()) {
    _closePanel();
    _leaveHeader();
  }
  if (_zone == GuideZone::search && kit::tvIsActivateKey(event)) {
    _searchActivateKey(event);
    return ui::KeyResult::Handled;
  }
  if (event.isUp()) return ui::KeyResult::Ignored;
  const bool press = event.isDown();
  const int key = event.logical;
  ui::KeyResult r = ui::KeyResult::Ignored;
  switch (_zone) {
    case GuideZone::header: r = _headerKey(key, press, event); break;
    case GuideZone::rail: r = _railKey(key, press, event); break;
    case GuideZone::grid: r = _gridKey(key, press, event); break;
    case GuideZone::gate: r = _gateKey(key, press, event); break;
    case GuideZone::search: r = _searchZoneKey(key, press); break;
    case GuideZone::results: r = _resultsKey(key, press, event); break;
  }
  if (r == ui::KeyResult::Ignored && isArrowKey(key)) return ui::KeyResult::Handled;
  return r;
}

ui::KeyResult EpgGuideScreenState::_headerKey(int key, bool press, const ui::KeyEvent& event) {
  if (_headerCursor > _hdrMax()) {
    _headerCursor = _hdrMax();
    emit cursorChanged();
  }
  const auto setH = [this](int h) {
    if (h == _headerCursor) return;
    _headerCursor = h;
    emit cursorChanged();
  };
  // The header is laid out left to right in every language, like the grid under it.
  const int step = kit::DpadHorizontal::step(key, Qt::LeftToRight);
  if (step != 0) {
    setH(std::clamp(_headerCursor + step, 0, _hdrMax()));
  } else if (key == keys::ArrowDown) {
    if (press) {
      if (searchEnabled()) _enterSearch(GuideZone::header);
      else _leaveHeader();
    }
  } else if (key == keys::ArrowUp) {
  } else if (kit::tvIsActivateKey(event)) {
    if (!press || !kit::tvRemoteActivateEvent(event)) return ui::KeyResult::Handled;
    if (_headerCursor == 0) _leaveGuide();
    else if (_headerCursor == 1) _jumpToNow();
    else _toggleUpdate();
  } else {
    return ui::KeyResult::Ignored;
  }
  return ui::KeyResult::Handled;
}

ui::KeyResult EpgGuideScreenState::_railKey(int key, bool press, const ui::KeyEvent& event) {
  const int c = _railCursor;
  const int last = _index ? int(_index->categories().size()) - 1 : 0;
  if (key == keys::ArrowUp) {
    if (c > 0) _glideTo(c - 1);
    else if (press) _enterUpward(GuideZone::rail);
  } else if (key == keys::ArrowDown) {
    _glideTo(c + 1);
  } else if (key == keys::ArrowRight) {
    if (press) _enterGridFromRail();
  } else if (key == keys::ArrowLeft) {
  } else if (pageForward(key)) {
    _glideTo(c + 8);
  } else if (pageBack(key)) {
    _glideTo(c - 8);
  } else if (key == Qt::Key_Home) {
    _glideTo(0);
  } else if (key == Qt::Key_End) {
    _glideTo(last);
  } else if (kit::tvIsActivateKey(event)) {
    if (press && kit::tvRemoteActivateEvent(event)) _enterGridFromRail();
  } else {
    return ui::KeyResult::Ignored;
  }
  return ui::KeyResult::Handled;
}

ui::KeyResult EpgGuideScreenState::_gridKey(int key, bool press, const ui::KeyEvent& event) {
  if (_rows.isEmpty()) return ui::KeyResult::Ignored;
  const int r = _cursor.row;
  if (key == keys::ArrowDown) {
    _moveRow(r + 1);
  } else if (key == keys::ArrowUp) {
    if (r > 0) _moveRow(r - 1);
    else if (press) _enterUpward(GuideZone::grid);
  } else if (key == keys::ArrowRight) {
    _moveProg(+1, press);
  } else if (key == keys::ArrowLeft) {
    _moveProg(-1, press);
  } else if (pageForward(key)) {
    _jumpCat(+1);
  } else if (pageBack(key)) {
    _jumpCat(-1);
  } else if (key == Qt::Key_Home) {
    _moveRow(0);
  } else if (key == Qt::Key_End) {
    _moveRow(int(_rows.size()) - 1);
  } else if (kit::tvIsActivateKey(event)) {
    if (press && kit::tvRemoteActivateEvent(event)) playRow(std::clamp(r, 0, int(_rows.size()) - 1));
  } else {
    return ui::KeyResult::Ignored;
  }
  return ui::KeyResult::Handled;
}

ui::KeyResult EpgGuideScreenState::_gateKey(int key, bool press, const ui::KeyEvent& event) {
  if (key == keys::ArrowUp) {
    if (press) _enterUpward(GuideZone::gate);
  } else if (key == keys::ArrowDown || key == keys::ArrowLeft || key == keys::ArrowRight) {
  } else if (kit::tvIsActivateKey(event)) {
    if (press && kit::tvRemoteActivateEvent(event)) {
      const GuideGate g = _gate();
      if (g == GuideGate::failed || g == GuideGate::expired || (g == GuideGate::noData && _noUrl)) _retryEpg();
    }
  } else {
    return ui::KeyResult::Ignored;
  }
  return ui::KeyResult::Handled;
}

ui::KeyResult EpgGuideScreenState::_resultsKey(int key, bool press, const ui::KeyEvent& event) {
  const int n = hitCount();
  if (n == 0) {
    setZone(GuideZone::search);
    return ui::KeyResult::Handled;
  }
  const int s = std::clamp(_resultsCursor, 0, n - 1);
  if (key == keys::ArrowUp) {
    if (s > 0) _moveRes(s - 1);
    else if (press) setZone(GuideZone::search);
  } else if (key == keys::ArrowDown) {
    _moveRes(s + 1);
  } else if (key == Qt::Key_PageDown) {
    _moveRes(s + 6);
  } else if (key == Qt::Key_PageUp) {
    _moveRes(s - 6);
  } else if (key == Qt::Key_Home) {
    _moveRes(0);
  } else if (key == Qt::Key_End) {
    _moveRes(n - 1);
  } else if (key == keys::ArrowLeft || key == keys::ArrowRight) {
  } else if (kit::tvIsActivateKey(event)) {
    if (press && kit::tvRemoteActivateEvent(event)) _selectHit(s);
  } else {
    return ui::KeyResult::Ignored;
  }
  return ui::KeyResult::Handled;
}

ui::KeyResult EpgGuideScreenState::_searchZoneKey(int key, bool press) {
  const Qt::LayoutDirection dir = _l10n.layoutDirection();
  if (key == keys::ArrowUp) {
    if (press) _enterHeaderFromSearch();
    return ui::KeyResult::Handled;
  }
  if (key == keys::ArrowDown) {
    if (press) _leaveSearchDown();
    return ui::KeyResult::Handled;
  }
  const int step = kit::DpadHorizontal::step(key, dir);
  if (step == 0) return ui::KeyResult::Ignored;
  if (_strip->step(step)) emit searchChanged();
  return ui::KeyResult::Handled;
}

void EpgGuideScreenState::playRow(int row) {
  if (row < 0 || row >= _rows.size()) return;
  _playChannel(_rows[row]->channel);
}

// ---- moves ----------------------------------------------------------------------------------

void EpgGuideScreenState::_moveRow(int target) {
  if (_rows.isEmpty()) return;
  const int t = std::clamp(target, 0, int(_rows.size()) - 1);
  if (t == _cursor.row) return;
  setCursor({t, _progAt(_rows[t]->entries, _anchorInView())});
  _revealRow(t);
}

void EpgGuideScreenState::_moveProg(int step, bool press) {
  if (_rows.isEmpty()) return;
  const int r = _cursor.row;
  const QList<EpgEntry>& sched = _rows[r]->entries;
  int c = guideStepProg(sched, _cursor.prog, step);
  while (c >= 0) {
    const qint64 S = _viewStart;
    const qint64 D = _span;
    const qint64 N = _now;
    qint64 next = S;
    if (!guideProgVisible(sched[c], S, S + D)) {
      next = guideFloor30(sched[c].startMs() - D / 4);
      const qint64 lo = guideMinStart(N);
      const qint64 hi = guideMaxStart(N);
      if (next < lo) next = lo;
      else if (next > hi) next = hi;
    }
    if (usable(sched[c]) && overlapMs(sched[c], next, next + D) > 0 &&
        !guideProgShadowed(sched, c, next, next + D)) {
      setViewStart(next);
      _anchor = std::max(next, sched[c].startMs());
      setCursor({r, c});
      return;
    }
    c = guideStepProg(sched, c, step);
  }
  if (step < 0 && press) _enterRailFromGrid();
}

void EpgGuideScreenState::_glideTo(int target) {
  if (!_index || _index->categories().isEmpty()) return;
  const int t = std::clamp(target, 0, int(_index->categories().size()) - 1);
  if (t == _railCursor) return;
  _railCursor = t;
  emit cursorChanged();
  _revealRail(t);
  _commit.start(kCommitMs);
}

void EpgGuideScreenState::_commitCat(bool resetRow) {
  _commit.stop();
  if (!_index || _index->categories().isEmpty()) return;
  const int t = std::clamp(_railCursor, 0, int(_index->categories().size()) - 1);
  if (t == _currentCategory) return;
  _rowMemory[_currentCategory] = _cursor.row;
  _flashRow = -1;
  const QList<GuideRowPtr>& rows = _index->categories()[t]->rows();
  const int row = std::clamp(resetRow ? 0 : _rowMemory.value(t, 0), 0, std::max(0, int(rows.size()) - 1));
  const qint64 time = _zone == GuideZone::rail ? _clampToView(_now) : _anchorInView();
  _cursor = {row, rows.isEmpty() ? -1 : _progAt(rows[row]->entries, time)};
  _currentCategory = t;
  _rows = rows;
  _gridOffset = 0;
  emit scrollChanged();
  emit cursorChanged();
  emit structureChanged();
  emit headerChanged();
  afterFrame([this] { _revealRow(_cursor.row); });
}

void EpgGuideScreenState::_jumpCat(int delta) {
  if (!_index) return;
  const int t = _currentCategory + delta;
  if (t < 0 || t >= _index->categories().size()) return;
  _railCursor = t;
  _revealRail(t);
  _commitCat(true);
}

void EpgGuideScreenState::_enterGridFromRail() {
  _commitCat();
  if (_rows.isEmpty()) return;
  _anchor = _clampToView(_now);
  const int row = std::clamp(_cursor.row, 0, int(_rows.size()) - 1);
  setCursor({row, _progAt(_rows[row]->entries, _anchor)});
  setZone(GuideZone::grid);
  _revealRow(row);
}

void EpgGuideScreenState::_enterRailFromGrid() {
  _commit.stop();
  _railCursor = _currentCategory;
  _revealRail(_currentCategory);
  setZone(GuideZone::rail);
  emit cursorChanged();
}

void EpgGuideScreenState::_enterUpward(GuideZone from) {
  if (searchEnabled()) _enterSearch(from);
  else _enterHeader(from);
}

void EpgGuideScreenState::_enterHeader(GuideZone from) {
  if (from == GuideZone::rail) _commitCat();
  _returnZone = from;
  _headerCursor = 0;
  setZone(GuideZone::header);
  emit cursorChanged();
}

void EpgGuideScreenState::_leaveHeader() {
  if (_gate() != GuideGate::ready) {
    setZone(GuideZone::gate);
    return;
  }
  GuideZone z = _returnZone;
  if (z == GuideZone::gate || z == GuideZone::header || z == GuideZone::search || z == GuideZone::results) {
    z = GuideZone::rail;
  }
  setZone(z);
}

void EpgGuideScreenState::_moveRes(int index) {
  const int n = hitCount();
  if (n == 0) return;
  const int t = std::clamp(index, 0, n - 1);
  if (t == _resultsCursor) return;
  _resultsCursor = t;
  const double maxOffset = std::max(0.0, n * kRowExtent - _resultsViewport);
  if (auto o = revealOffset(t, kRowExtent, _resultsOffset, _resultsViewport, maxOffset)) {
    _resultsOffset = *o;
    emit scrollChanged();
  }
  emit searchChanged();
}

// ---- jumps and header actions --------------------------------------------------------------

void EpgGuideScreenState::_jumpToNow() {
  if (!_ready()) return;
  _now = platform::Clock::nowMs();
  setViewStart(guideClampViewStart(guideFloor30(_now), _now));
  _anchor = _now;
  emit windowChanged();
  if (_rows.isEmpty()) return;
  const int row = std::clamp(_cursor.row, 0, int(_rows.size()) - 1);
  setCursor({row, _progAt(_rows[row]->entries, _anchorInView())});
  setZone(GuideZone::grid);
  _revealRow(row);
}

bool EpgGuideScreenState::_jumpToChannel(const Channel& channel) {
  if (!_ready()) return false;
  const int cat = _index->indexOfKey(guideCategoryKey(channel));
  if (cat < 0) return false;
  const QList<GuideRowPtr>& rows = _index->categories()[cat]->rows();
  int row = -1;
  for (int i = 0; i < rows.size() && row < 0; ++i) {
    if (rows[i]->channel == channel) row = i;
  }
  for (int i = 0; i < rows.size() && row < 0; ++i) {
    if (rows[i]->channel.id() == channel.id()) row = i;
  }
  if (row < 0) return false;
  _endEditing();
  _closePanel();
  _commit.stop();
  _railCursor = cat;
  _revealRail(cat);
  _commitCat(true);
  _now = platform::Clock::nowMs();
  setViewStart(guideClampViewStart(guideFloor30(_now), _now));
  _anchor = _now;
  emit windowChanged();
  row = std::clamp(row, 0, int(_rows.size()) - 1);
  setCursor({row, _progAt(_rows[row]->entries, _anchorInView())});
  setZone(GuideZone::grid);
  if (!focusNode().hasPrimaryFocus()) requestFocus();
  _flash.stop();
  _flashRow = row;
  emit cursorChanged();
  _flash.start(kFlashMs);
  afterFrame([this, row] {
    _gridOffset = centreOffset(row, kRowExtent, _gridViewport, maxGridOffset());
    emit scrollChanged();
  });
  return true;
}

void EpgGuideScreenState::_toggleUpdate() {
  if (_updating || _src.isUpdating()) {
    try {
      _src.cancelUpdate();
    } catch (...) {
    }
  } else {
    _startUpdate();
  }
}

void EpgGuideScreenState::_leaveGuide() {
  _endEditing();
  _closePanel();
  if (_deps.navigator && _route && _route->isCurrent()) {
    // The pop guard would keep us for a panel; the panel is closed now.
    _deps.navigator->maybePop();
  }
}

// ---- scrolling ----------------------------------------------------------------------------

double EpgGuideScreenState::maxGridOffset() const {
  return std::max(0.0, _rows.size() * kRowExtent - _gridViewport);
}

double EpgGuideScreenState::maxRailOffset() const {
  const int n = _index ? int(_index->categories().size()) : 0;
  return std::max(0.0, n * kRailExtent + 8 - _railViewport);
}

void EpgGuideScreenState::_revealRow(int row) {
  if (auto o = revealOffset(row, kRowExtent, _gridOffset, _gridViewport, maxGridOffset())) {
    _gridOffset = *o;
    emit scrollChanged();
  }
}

void EpgGuideScreenState::_revealRail(int index) {
  const double o = centreOffset(index, kRailExtent, _railViewport, maxRailOffset());
  if (o != _railOffset) {
    _railOffset = o;
    emit scrollChanged();
  }
}

void EpgGuideScreenState::setGridWidth(double width) {
  if (width <= 0 || width == _gridWidth) return;
  _gridWidth = width;
  _span = spanForWidth(programmeAreaWidth());
  emit windowChanged();
  emit structureChanged();
}

void EpgGuideScreenState::setViewports(double grid, double rail, double results) {
  if (grid > 0) _gridViewport = grid;
  if (rail > 0) _railViewport = rail;
  if (results > 0) _resultsViewport = results;
}

// ---- taps ---------------------------------------------------------------------------------

void EpgGuideScreenState::onRailTap(int index) {
  _endEditing();
  if (!_ready()) return;
  _railCursor = std::clamp(index, 0, int(_index->categories().size()) - 1);
  _enterGridFromRail();
}

void EpgGuideScreenState::onChannelTap(int row) {
  _endEditing();
  if (!_ready() || row < 0 || row >= _rows.size()) return;
  const int p = _progAt(_rows[row]->entries, _anchorInView());
  if (_zone == GuideZone::grid && _cursor.row == row) {
    playRow(row);
    return;
  }
  onCellTap(row, p);
}

void EpgGuideScreenState::onCellTap(int row, int prog) {
  _endEditing();
  if (!_ready() || row < 0 || row >= _rows.size()) return;
  if (_zone == GuideZone::grid && _cursor == GuideCursor{row, prog}) {
    playRow(row);
    return;
  }
  _commit.stop();
  _railCursor = _currentCategory;
  const QList<EpgEntry>& sched = _rows[row]->entries;
  if (prog >= 0 && prog < sched.size()) _anchor = std::max(_viewStart, sched[prog].startMs());
  setCursor({row, prog});
  setZone(GuideZone::grid);
}

}  // namespace ombrix
