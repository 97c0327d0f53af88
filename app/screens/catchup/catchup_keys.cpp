// The catch-up screen's zones and keys, list moves, selection operations, taps, Back, and its
// channel search whose hits go into the rail.
#include "screens/catchup/catchup_screen.h"

#include "screens/catchup/catchup_shift_keys.h"
#include "screens/guide/guide_nav.h"
#include "utils/search_keys.h"
#include "services/storage/parental_guard.h"
#include "ui/engine/focus.h"
#include "ui/engine/navigator.h"
#include "ui/kit/dpad_direction.h"
#include "ui/kit/tv_remote_keys.h"

namespace ombrix {

namespace keys = ui::keys;

namespace {
bool cuArrow(int key) {
  return key == keys::ArrowUp || key == keys::ArrowDown || key == keys::ArrowLeft || key == keys::ArrowRight;
}
// Channel Up counts as paging forward, the same as Page Down, so in these lists it moves towards
// the end; Channel Down moves towards the start.
bool cuPage(int key, bool forward) {
  return forward ? (key == Qt::Key_PageDown || key == keys::ChannelUp) : (key == Qt::Key_PageUp || key == keys::ChannelDown);
}
}  // namespace

bool CatchupScreenState::isActivateKey(const ui::KeyEvent& event) { return kit::tvIsActivateKey(event); }

// Asking for the zone that is already active emits nothing, so a caller that also moved a cursor
// has to emit cursorChanged itself. The strip is told before the signals go out, so a view reading
// it in response sees the new focus.
void CatchupScreenState::setZone(CatchupZone zone) {
  if (_zone == zone) return;
  _zone = zone;
  _strip->setZoneFocused(zone == CatchupZone::search);
  emit cursorChanged();
  emit searchChanged();
}

// Order matters here: text entry first, then the search strip's activate key, the release filter,
// the shift editor and last the handler of the current zone. Handlers may run on held-key repeats,
// so those that change zone or open something check press, while plain list steps do not.
ui::KeyResult CatchupScreenState::handleKey(const ui::KeyEvent& event) {
  if (!shown()) return ui::KeyResult::Ignored;
  // While a text field is being edited the keys belong to it, so the screen must not turn arrows
  // or OK into moves.
  if (_deps.focus && kit::tvPrimaryFocusInsideEditableText(*_deps.focus)) return ui::KeyResult::Ignored;
  // The index can disappear while the strip has focus; _validZone then answers gate, and the key
  // is handled there instead of in a strip that cannot search.
  if (_zone == CatchupZone::search && !_ready()) _clampZone();
  // The strip sees presses, repeats and releases of the activate key, because its own activates()
  // decides which of them counts. Below the release filter it would miss the release.
  if (_zone == CatchupZone::search && isActivateKey(event)) {
    _searchActivateKey(event);
    return ui::KeyResult::Handled;
  }
  // Until the playback's guard time has passed, the release of the activate key is consumed here
  // and not passed on as ignored.
  if (event.isUp() && isActivateKey(event) && CatchupSource::nowMs() < _playback->keyUpGuardUntilMs()) {
    return ui::KeyResult::Handled;
  }
  if (event.isUp()) return ui::KeyResult::Ignored;
  // Releases have left by now, so press separates the first press from a repeat. A held arrow runs
  // through a list but stops at its edge, where leaving the zone needs a new press.
  const bool press = event.isDown();
  const int key = event.logical;
  // The step already takes the layout direction into account: dx below zero means towards the
  // start, which is the right arrow in a right-to-left layout. The zone handlers should test dx,
  // not the left and right keys.
  const int dx = kit::DpadHorizontal::step(key, _l10n.layoutDirection());
  ui::KeyResult r = ui::KeyResult::Ignored;
  // An open shift editor takes keys ahead of the zones, whichever zone was active when it was
  // opened.
  if (_shiftEdit) {
    r = catchupShiftEditKey(*_playback, event, dx);
  } else {
    switch (_zone) {
      case CatchupZone::header: r = _headerKey(key, dx, event, press); break;
      case CatchupZone::search: r = _searchZoneKey(key, dx, press); break;
      case CatchupZone::rail: r = _railKey(key, dx, event, press); break;
      case CatchupZone::channels: r = _channelsKey(key, dx, event, press); break;
      case CatchupZone::days: r = _daysKey(key, dx, event, press); break;
      case CatchupZone::progs: r = _progsKey(key, dx, event, press); break;
      case CatchupZone::gate: break;
    }
  }
  // Arrows that no handler used are still consumed, so they do not travel further and move focus
  // out of the screen. In the gate zone this is what happens to all four arrows; other keys there
  // stay ignored.
  if (r == ui::KeyResult::Ignored && cuArrow(key)) return ui::KeyResult::Handled;
  return r;
}

// Header position 0 leaves the screen and a higher one toggles the shift editor. Up does nothing
// here but still counts as handled.
ui::KeyResult CatchupScreenState::_headerKey(int key, int dx, const ui::KeyEvent& e, bool press) {
  // The limit can be lower than the stored cursor, since onShiftTap stores 1 without asking for
  // it, so the cursor is pulled back before use.
  if (_headerCursor > _hdrMax()) _headerCursor = _hdrMax();
  if (dx != 0) {
    _headerCursor = std::clamp(_headerCursor + dx, 0, _hdrMax());
    emit cursorChanged();
  } else if (key == keys::ArrowUp) {
  } else if (key == keys::ArrowDown) {
    if (press) {
      // Without a ready index there is nothing to search; _validZone then turns the requested rail
      // into the gate.
      if (_ready()) _enterSearch(CatchupZone::header);
      else setZone(_validZone(CatchupZone::rail));
    }
  } else if (isActivateKey(e)) {
    if (press && kit::tvRemoteActivateEvent(e)) {
      if (_headerCursor == 0) _leave();
      else _toggleShiftEdit();
    }
  } else {
    return ui::KeyResult::Ignored;
  }
  return ui::KeyResult::Handled;
}

// The rail has two shapes. In the compact layout it is a row of chips: dx walks along it and Down
// enters the channels. In the wide layout it is a column: Up and Down walk it and a forward step
// enters the channels.
ui::KeyResult CatchupScreenState::_railKey(int key, int dx, const ui::KeyEvent& e, bool press) {
  const int v = _railCursor;
  if (key == keys::ArrowUp) {
    // In the compact layout Up goes straight to the search, whichever chip is highlighted; in the
    // wide one that happens from row 0, and only on a new press.
    if (!_compact && v > 0) _moveRail(v - 1);
    else if (press) _enterSearch(CatchupZone::rail);
  } else if (key == keys::ArrowDown) {
    if (!_compact) _moveRail(v + 1);
    else if (press) _toChannels();
  } else if (dx < 0) {
    if (_compact) _moveRail(v + dx);
  } else if (dx > 0) {
    if (_compact) _moveRail(v + dx);
    else if (press) _toChannels();
  } else if (cuPage(key, true)) {
    // Paging past an end is fine: _moveRail clamps, so with 12 entries and the cursor on 9, the
    // target 17 becomes 11.
    _moveRail(v + 8);
  } else if (cuPage(key, false)) {
    _moveRail(v - 8);
  } else if (key == Qt::Key_Home) {
    _moveRail(0);
  } else if (key == Qt::Key_End) {
    _moveRail(int(_rail.size()) - 1);
  } else if (isActivateKey(e)) {
    if (press && kit::tvRemoteActivateEvent(e)) _toChannels();
  } else {
    return ui::KeyResult::Ignored;
  }
  return ui::KeyResult::Handled;
}

ui::KeyResult CatchupScreenState::_channelsKey(int key, int dx, const ui::KeyEvent& e, bool press) {
  const int n = _chCount();
  // The list can become empty while this zone is active, for example after an index change. The
  // key is then spent on going back to the rail.
  if (n == 0) {
    setZone(CatchupZone::rail);
    return ui::KeyResult::Handled;
  }
  // The stored cursor may lie beyond a list that has since become shorter, so the steps start from
  // a clamped copy.
  const int c = std::clamp(_channelCursor, 0, n - 1);
  if (key == keys::ArrowDown) {
    _moveChannel(c + 1);
  } else if (key == keys::ArrowUp) {
    if (c > 0) _moveChannel(c - 1);
    else if (press) {
      if (_compact) _toRail();
      else _enterSearch(CatchupZone::channels);
    }
  } else if (dx < 0) {
    if (press && !_compact) _toRail();
  } else if (dx > 0) {
    // A forward step opens the channel just as OK does, since the programmes lie on that side.
    if (press) _openChannel(_chAt(c));
  } else if (cuPage(key, true)) {
    _moveChannel(c + 8);
  } else if (cuPage(key, false)) {
    _moveChannel(c - 8);
  } else if (key == Qt::Key_Home) {
    _moveChannel(0);
  } else if (key == Qt::Key_End) {
    _moveChannel(n - 1);
  } else if (isActivateKey(e)) {
    if (press && kit::tvRemoteActivateEvent(e)) _openChannel(_chAt(c));
  } else {
    return ui::KeyResult::Ignored;
  }
  return ui::KeyResult::Handled;
}

ui::KeyResult CatchupScreenState::_daysKey(int key, int dx, const ui::KeyEvent& e, bool press) {
  // With no day row to stand on, focus drops to the programme pane, which also handles the
  // loading, empty and error states.
  if (_days.isEmpty()) {
    setZone(CatchupZone::progs);
    return ui::KeyResult::Handled;
  }
  const int v = _dayIndex;
  if (key == keys::ArrowUp) {
    if (press) _enterSearch(CatchupZone::days);
  } else if (key == keys::ArrowDown) {
    if (press) _toProgs();
  } else if (dx < 0) {
    // Stepping back from day 0 returns to the channels, but only on a new press: holding the key
    // runs to the first day and stops there. Page Up on day 0 stays, because _setDay clamps -1 to
    // 0.
    if (v == 0) {
      if (press) _toChannels();
    } else {
      _setDay(v - 1);
    }
  } else if (dx > 0 || cuPage(key, true)) {
    _setDay(v + 1);
  } else if (cuPage(key, false)) {
    _setDay(v - 1);
  } else if (key == Qt::Key_Home) {
    _setDay(0);
  } else if (key == Qt::Key_End) {
    _setDay(int(_days.size()) - 1);
  } else if (isActivateKey(e)) {
    if (press && kit::tvRemoteActivateEvent(e)) _toProgs();
  } else {
    return ui::KeyResult::Ignored;
  }
  return ui::KeyResult::Handled;
}

ui::KeyResult CatchupScreenState::_progsKey(int key, int dx, const ui::KeyEvent& e, bool press) {
  // Checked before the pane's state, so the way back to the channels works while loading, on an
  // error and on an empty result as well.
  if (dx < 0) {
    if (press) _toChannels();
    return ui::KeyResult::Handled;
  }
  if (_pane.kind == CatchupPaneKind::ready) {
    const int n = int(_currentItems().size());
    // Zero items is handled apart because clamp needs its upper bound not to be below the lower
    // one; n - 1 would be -1.
    const int c = n == 0 ? 0 : std::clamp(_progCursor, 0, n - 1);
    if (key == keys::ArrowDown) {
      _moveProg(c + 1);
    } else if (key == keys::ArrowUp) {
      if (c == 0) {
        if (press) setZone(CatchupZone::days);
      } else {
        _moveProg(c - 1);
      }
    } else if (dx > 0) {
    } else if (cuPage(key, true)) {
      // A page is 6 programmes here against 8 in the rail and the channel list.
      _moveProg(c + 6);
    } else if (cuPage(key, false)) {
      _moveProg(c - 6);
    } else if (key == Qt::Key_Home) {
      _moveProg(0);
    } else if (key == Qt::Key_End) {
      _moveProg(n - 1);
    } else if (isActivateKey(e)) {
      if (press && n >= 1 && kit::tvRemoteActivateEvent(e)) _activateProg(c);
    } else {
      return ui::KeyResult::Ignored;
    }
    return ui::KeyResult::Handled;
  }
  if (key == keys::ArrowUp) {
    if (press) {
      // An error pane, or one without days, has no day row to go to, so Up leads to the search,
      // which remembers this zone for the way down.
      if (_pane.kind != CatchupPaneKind::error && !_days.isEmpty()) setZone(CatchupZone::days);
      else _enterSearch(CatchupZone::progs);
    }
    return ui::KeyResult::Handled;
  }
  if (isActivateKey(e) && _pane.kind == CatchupPaneKind::error) {
    if (press && kit::tvRemoteActivateEvent(e)) _retry();
    return ui::KeyResult::Handled;
  }
  return ui::KeyResult::Ignored;
}

// ---- moves and selection --------------------------------------------------------------------

void CatchupScreenState::reveal(double& offset, int i, double extent, double viewport, int count) {
  // The largest offset puts the last row at the viewport's end: 20 rows of 56 in a viewport of 500
  // give 1120 - 500 = 620, and a list that fits gives 0. The extents passed in must equal what the
  // view draws per item; 140, 45, 56, 64 and 120 are each repeated in several callers and have to
  // change together.
  const double maxOffset = std::max(0.0, count * extent - viewport);
  if (auto o = guide_nav::revealOffset(i, extent, offset, viewport, maxOffset)) {
    offset = *o;
    emit scrollChanged();
  }
}

void CatchupScreenState::_moveRail(int i) {
  if (_rail.isEmpty()) return;
  const int c = std::clamp(i, 0, int(_rail.size()) - 1);
  if (c == _railCursor) return;
  _railCursor = c;
  if (_compact) reveal(_chipOffset, c, 140, _chipV, int(_rail.size()));
  else reveal(_railOffset, c, 45, _railV, int(_rail.size()));
  emit cursorChanged();
  // Moving only shifts the highlight. The channel list follows when this delay ends, so running
  // past many categories does not rebuild it for each one.
  _railCommit.start(kRailCommitMs);
}

void CatchupScreenState::_moveChannel(int i) {
  const int n = _chCount();
  if (n == 0) return;
  const int c = std::clamp(i, 0, n - 1);
  if (c == _channelCursor) return;
  _channelCursor = c;
  reveal(_channelOffset, c, 56, _channelV, n);
  emit cursorChanged();
}

void CatchupScreenState::_moveProg(int i) {
  const int n = int(_currentItems().size());
  if (n == 0) return;
  const int c = std::clamp(i, 0, n - 1);
  if (c == _progCursor) return;
  _progCursor = c;
  reveal(_progOffset, c, 64, _progV, n);
  emit cursorChanged();
}

void CatchupScreenState::_toRail() {
  setZone(CatchupZone::rail);
  // Returning to the rail lands on the entry whose channels are shown, not on a highlight that was
  // never committed. The inner max keeps the clamp's range valid for an empty rail.
  _railCursor = std::clamp(_committed, 0, std::max(0, int(_rail.size()) - 1));
  emit cursorChanged();
  // Scrolling waits for the next frame, so it works with the layout as it is after the zone
  // change.
  afterFrame([this] {
    if (_compact) reveal(_chipOffset, _railCursor, 140, _chipV, int(_rail.size()));
    else reveal(_railOffset, _railCursor, 45, _railV, int(_rail.size()));
  });
}

void CatchupScreenState::_toProgs() {
  if (_opened) setZone(CatchupZone::progs);
}

// Makes the highlighted rail entry the one whose channels are listed. Committing the same entry
// again returns early, which keeps the channel cursor and scroll position when the user goes to
// the rail and back.
void CatchupScreenState::_commitRail() {
  _railCommit.stop();
  const int v = _railCursor;
  if (v == _committed || v < 0 || v >= _rail.size()) return;
  _committed = v;
  _channelCursor = 0;
  _channelOffset = 0;
  emit scrollChanged();
  emit structureChanged();
  emit cursorChanged();
}

void CatchupScreenState::_toChannels() {
  // _chCount counts the committed entry, not the highlighted one. When both are the same and empty
  // there is nothing to enter; otherwise the highlight is committed first and the count is taken
  // again.
  if (_chCount() == 0 && _railCursor == _committed) {
    setZone(CatchupZone::rail);
    return;
  }
  _commitRail();
  if (_chCount() == 0) {
    setZone(CatchupZone::rail);
    return;
  }
  // In the compact layout the programme pane has to be closed for the channels to be reachable;
  // _validZone refuses days and progs from then on.
  if (_compact && _paneOpen) {
    _paneOpen = false;
    emit structureChanged();
  }
  _channelCursor = std::clamp(_channelCursor, 0, _chCount() - 1);
  setZone(CatchupZone::channels);
  emit cursorChanged();
  afterFrame([this] { reveal(_channelOffset, _channelCursor, 56, _channelV, _chCount()); });
}

void CatchupScreenState::_setDay(int d) {
  if (_days.isEmpty()) return;
  const int c = std::clamp(d, 0, int(_days.size()) - 1);
  if (c == _dayIndex) return;
  _dayIndex = c;
  // A new day starts at the programme initialProgIndex picks for the current time, in seconds, not
  // at the row the previous day had. Choosing the same day again returned above and keeps the
  // cursor.
  _progCursor = initialProgIndex(_days[c], _archiveDays, CatchupSource::nowMs() / 1000);
  _progOffset = 0;
  reveal(_dayOffset, c, 120, _dayV, int(_days.size()));
  emit cursorChanged();
  emit paneChanged();
  afterFrame([this] { reveal(_progOffset, _progCursor, 64, _progV, int(_currentItems().size())); });
}

void CatchupScreenState::_toggleShiftEdit() {
  // Typing has to end first: handleKey gives keys to an edited text field before it looks at the
  // shift editor.
  _endEditing();
  _shiftEdit = !_shiftEdit;
  emit headerChanged();
}

void CatchupScreenState::_leave() {
  _endEditing();
  // Nothing is popped unless this route is on top, so a screen above it is not closed by mistake.
  if (_deps.navigator && _route && _route->isCurrent()) _deps.navigator->maybePop();
}

// Maps a wanted zone to one that can take focus now. The tests are chained: progs with no channel
// opened becomes channels, and if the committed entry has no channels either, that becomes rail.
CatchupZone CatchupScreenState::_validZone(CatchupZone zone) const {
  if (!_ready()) return CatchupZone::gate;
  if (zone == CatchupZone::gate) return CatchupZone::rail;
  if ((zone == CatchupZone::days || zone == CatchupZone::progs) && (!_opened || (_compact && !_paneOpen))) {
    zone = CatchupZone::channels;
  }
  if (zone == CatchupZone::channels && _chCount() == 0) return CatchupZone::rail;
  return zone;
}

void CatchupScreenState::_clampZone() {
  const CatchupZone z = _validZone(_zone);
  if (z != _zone) setZone(z);
}

// Must name the same states that stepBack undoes. The route's pop guard calls stepBack when this
// is false, so a state missing there would make it pop from inside the guard.
bool CatchupScreenState::canPop() const {
  return !_strip->editing() && !_shiftEdit && _zone != CatchupZone::days && _zone != CatchupZone::progs;
}

// Undoes one level per Back: typing, then the shift editor, then the programme side, and with none
// of these left it closes the route.
void CatchupScreenState::stepBack() {
  if (!shown()) return;
  if (_strip->editing()) {
    _strip->endEditing();
  } else if (_shiftEdit) {
    _shiftEdit = false;
    emit headerChanged();
  } else if (_zone == CatchupZone::days || _zone == CatchupZone::progs) {
    _toChannels();
  } else if (_deps.navigator) {
    _deps.navigator->pop();
  }
}

void CatchupScreenState::setLayout(double width, double railV, double channelsV, double daysV, double progsV) {
  // A size of zero or less counts as not measured yet and keeps the previous viewport.
  if (railV > 0) _railV = railV;
  if (channelsV > 0) _channelV = channelsV;
  if (daysV > 0) _dayV = daysV;
  if (progsV > 0) _progV = progsV;
  if (width > 0 && width != _width) {
    _width = width;
    _chipV = width;
    const bool compact = width < kWideThreshold;
    // _compact is not set here: refresh() derives it again from _width. Width changes on the same
    // side of the threshold skip that work.
    if (compact != _compact) refresh();
  }
}

// ---- taps -----------------------------------------------------------------------------------

void CatchupScreenState::onRailTap(int i) {
  _endEditing();
  if (_rail.isEmpty()) return;
  _railCursor = std::clamp(i, 0, int(_rail.size()) - 1);
  setZone(CatchupZone::rail);
  _commitRail();
  // The wide layout goes on into the channels, while the compact one keeps focus on the tapped
  // chip.
  if (!_compact) _toChannels();
  emit cursorChanged();
}

void CatchupScreenState::onChannelTap(int i) {
  _endEditing();
  // An index the list no longer has is dropped, not clamped, so a late tap cannot open a different
  // channel.
  if (i < 0 || i >= _chCount()) return;
  _channelCursor = i;
  setZone(CatchupZone::channels);
  _openChannel(_chAt(i));
}

void CatchupScreenState::onDayTap(int i) {
  _endEditing();
  setZone(CatchupZone::days);
  _setDay(i);
}

void CatchupScreenState::onProgTap(int i) {
  _endEditing();
  if (i < 0 || i >= _currentItems().size()) return;
  _progCursor = i;
  setZone(CatchupZone::progs);
  // Needed because setZone stays silent when the zone was already progs.
  emit cursorChanged();
  _activateProg(i);
}

void CatchupScreenState::onRetryTap() {
  _endEditing();
  setZone(CatchupZone::progs);
  _retry();
}

void CatchupScreenState::onShiftTap() {
  // Position 1 is the header's shift item. The zone is left as it is, which works because the open
  // editor gets keys before any zone does.
  _headerCursor = 1;
  emit cursorChanged();
  _toggleShiftEdit();
}

void CatchupScreenState::bumpShift(int delta) { _playback->bumpShift(delta); }

// ---- search ---------------------------------------------------------------------------------

void CatchupScreenState::onStripPointer() {
  if (_zone != CatchupZone::search) _enterSearch(_zone);
}

void CatchupScreenState::_enterSearch(CatchupZone from) {
  // A highlight still waiting for its delay is committed now, so the list under the search matches
  // the rail.
  if (from == CatchupZone::rail) _commitRail();
  // Header, gate and search itself are not remembered, so Down from the search returns to the last
  // content zone.
  if (from == CatchupZone::rail || from == CatchupZone::channels || from == CatchupZone::days ||
      from == CatchupZone::progs) {
    _searchReturn = from;
  }
  _strip->resetSub();
  setZone(CatchupZone::search);
  // Starts building the search data on entry, ahead of the first query.
  _ensureCorpus();
}

void CatchupScreenState::_ensureCorpus() {
  // Without channels nothing is started. A query marked as pending is picked up by _adoptIndex,
  // which calls this again once an index is there.
  if (!_index || _index->channels->isEmpty()) return;
  _corpus.ensure([this](std::function<bool()> isCancelled) {
    const QList<Channel> channels = *_index->channels;
    return widgets::buildChannelSearchCorpus(channels, QByteArray(channels.size(), '\1'), std::move(isCancelled));
  });
}

// Handles each edit of the text. Blank or too short text raises the query generation, so a search
// still running for the earlier text drops its result; longer text waits for the debounce.
void CatchupScreenState::_onSearchChanged(const QString& text) {
  _debounce.stop();
  if (text.trimmed().isEmpty()) {
    ++_queryGeneration;
    _corpus.setPending(false);
    _strip->resetSub();
    _resetSearchView();
    return;
  }
  if (!_ready()) return;
  if (isSearchQueryTooShort(text)) {
    ++_queryGeneration;
    _setBanner(CatchupSearchKind::tooShort);
    return;
  }
  _debounce.start(widgets::channelSearchDebounceMs());
}

// Repeats the text checks of _onSearchChanged because a submit comes here directly, without the
// debounce.
platform::Task<void> CatchupScreenState::_runQuery(bool submitted) {
  _debounce.stop();
  if (!shown()) co_return;
  const QString text = _strip->query();
  if (text.trimmed().isEmpty()) {
    ++_queryGeneration;
    _resetSearchView();
    co_return;
  }
  if (!_ready()) co_return;
  if (isSearchQueryTooShort(text)) {
    ++_queryGeneration;
    _setBanner(CatchupSearchKind::tooShort);
    co_return;
  }
  // The text can be ready before the search data is. The pending mark records that a query is
  // waiting, and the banner tells the user meanwhile.
  if (!_corpus.get()) {
    _corpus.setPending(true);
    _setBanner(CatchupSearchKind::preparing);
    _ensureCorpus();
    co_return;
  }
  const int q = ++_queryGeneration;
  QPointer<CatchupScreenState> self(this);
  GuideSearchCorpusPtr corpus = _corpus.get();
  // The search is given up once the screen is gone or hidden, a newer query has started, or the
  // corpus was replaced. The corpus is captured, so the data being searched stays alive until the
  // end.
  auto searching = widgets::searchChannelCorpus(corpus, text, [self, q, corpus] {
    return !self || !self->shown() || self->_queryGeneration != q || self->_corpus.get() != corpus;
  });
  std::optional<GuideSearchResult> result = co_await searching;
  // self has to be tested first, since the screen may have been destroyed during the wait and the
  // other tests read its members.
  if (!self || !shown() || _queryGeneration != q || !result) co_return;
  // Hits the parental lock hides now are dropped after the search; the count follows.
  ParentalGuard& guard = ParentalGuard::instance();
  QList<Channel> kept;
  int hidden = 0;
  for (const GuideSearchHit& h : result->hits) {
    const Channel& c = corpus->channels.at(h.position);
    if (guard.isBlocked(c.groupTitle(), c.name())) ++hidden;
    else kept.append(c);
  }
  _hits = kept;
  // The total can be larger than the list of hits, so hidden ones are subtracted from it. With a
  // total of 500, 200 listed and 5 hidden, 195 are kept and the count is 495.
  _hitCount = hidden == 0 ? result->total : std::clamp(result->total - hidden, int(kept.size()), result->total);
  _searchKind = kept.isEmpty() ? CatchupSearchKind::empty : CatchupSearchKind::results;
  // _rebuildRail reads _hits, _hitCount and _searchKind, so they are set above. Without hits the
  // search entry goes and the full list is selected; with hits the search entry is selected.
  if (kept.isEmpty()) _rebuildRail(/*selectAll=*/true);
  else _rebuildRail(false, /*selectSearch=*/true);
  _channelOffset = 0;
  emit scrollChanged();
  emit searchChanged();
  // Only a submitted query moves focus into the results; one started by the debounce leaves the
  // user typing.
  if (submitted && _zone == CatchupZone::search && !_hits.isEmpty()) _toChannels();
}

void CatchupScreenState::_setBanner(CatchupSearchKind kind) {
  if (_searchKind == kind && _hits.isEmpty()) return;
  const bool had = !_hits.isEmpty();
  _searchKind = kind;
  _hits.clear();
  _hitCount = 0;
  // The rail has a search entry only while there are hits, so it is rebuilt just when hits were
  // dropped.
  if (had) _rebuildRail(/*selectAll=*/true);
  emit searchChanged();
}

void CatchupScreenState::_resetSearchView() {
  if (_searchKind == CatchupSearchKind::hidden && _hits.isEmpty()) return;
  _searchKind = CatchupSearchKind::hidden;
  _hits.clear();
  _hitCount = 0;
  _rebuildRail(/*selectAll=*/true);
  emit searchChanged();
}

// Drops hits taken from the previous index and sets the banner state the current text deserves. It
// neither rebuilds the rail nor emits, so callers do that next.
void CatchupScreenState::_resetSearchForNewIndex() {
  _hits.clear();
  _hitCount = 0;
  const QString text = _strip ? _strip->query() : QString();
  if (!text.trimmed().isEmpty()) {
    if (isSearchQueryTooShort(text)) {
      _corpus.setPending(false);
      _searchKind = CatchupSearchKind::tooShort;
    } else {
      _corpus.setPending(true);
      _searchKind = CatchupSearchKind::preparing;
    }
  } else {
    _corpus.setPending(false);
    _searchKind = CatchupSearchKind::hidden;
  }
}

// With no index coming, a "preparing" banner would stay up for good, so it becomes an empty
// result, or nothing when the text is blank.
void CatchupScreenState::_settleSearchWithoutIndex() {
  _corpus.setPending(false);
  if (_searchKind == CatchupSearchKind::preparing) {
    _searchKind = _strip->query().trimmed().isEmpty() ? CatchupSearchKind::hidden : CatchupSearchKind::empty;
  }
}

void CatchupScreenState::_clearSearch() {
  _debounce.stop();
  ++_queryGeneration;
  _corpus.setPending(false);
  _strip->clearText();
  _resetSearchView();
  setZone(CatchupZone::search);
  // _resetSearchView and setZone can both return early without a signal, so the cleared strip is
  // announced here.
  emit searchChanged();
}

// The remembered zone may have become unusable during the search, for instance when the opened
// channel was closed, so it goes through _validZone.
void CatchupScreenState::_leaveSearchDown() { setZone(_validZone(_searchReturn)); }

void CatchupScreenState::_onSearchExit(kit::TvSearchExit exit) {
  if (exit == kit::TvSearchExit::up) {
    _headerCursor = 0;
    setZone(CatchupZone::header);
    emit cursorChanged();
  } else if (exit == kit::TvSearchExit::down) {
    _leaveSearchDown();
  }
}

void CatchupScreenState::_endEditing() {
  if (_strip) _strip->endEditing();
}

void CatchupScreenState::_onFieldEditing(bool editing) {
  _strip->fieldEditing(editing, shown() && (!_route || _route->isCurrent()));
  emit searchChanged();
}

// Activate keys do not arrive here, as handleKey takes them first. Sideways steps move between the
// field and its clear button, and stay handled even when there is nowhere further to go.
ui::KeyResult CatchupScreenState::_searchZoneKey(int key, int dx, bool press) {
  if (key == keys::ArrowUp) {
    if (press) {
      _headerCursor = 0;
      setZone(CatchupZone::header);
      emit cursorChanged();
    }
    return ui::KeyResult::Handled;
  }
  if (key == keys::ArrowDown) {
    if (press) _leaveSearchDown();
    return ui::KeyResult::Handled;
  }
  if (dx == 0) return ui::KeyResult::Ignored;
  if (_strip->step(dx)) emit searchChanged();
  return ui::KeyResult::Handled;
}

void CatchupScreenState::_searchActivateKey(const ui::KeyEvent& e) {
  if (_strip->activates(e)) _activateSearch();
}

void CatchupScreenState::_activateSearch() {
  // Sub-position 1 is the clear button, which works without an index; editing the text needs a
  // ready one.
  if (_strip->sub() == 1) _clearSearch();
  else if (_ready()) _strip->field().beginEdit();
}

}  // namespace ombrix
