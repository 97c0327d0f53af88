// The browser's remote: the key pipeline, the zones' key maps, category stepping with its
// delayed commit, the moves between the search fields, the top bar and the panels, jumps,
// Back, scrolling into view, the OK tap-versus-hold of movies and the section picker.
#include "screens/browser/browser_screen.h"

#include "platform/clock.h"
#include "ui/engine/frame_scheduler.h"
#include "ui/engine/navigator.h"
#include "ui/kit/dpad_direction.h"
#include "ui/kit/tv_remote_keys.h"
#include "widgets/browser/browser_row_models.h"
#include "widgets/loading/section_loading_panel.h"

#include <QPointer>

namespace ombrix {

namespace {
bool browserIsBackKey(ui::LogicalKey key) { return key == ui::keys::Escape || key == ui::keys::GoBack; }
qint64 browserNowMs() { return platform::Clock::monotonicMs(); }
// Looks at every key the focus manager has down and accepts a match on either the logical or the
// physical key. Without a focus manager nothing counts as held. _movieOptions uses it when the
// options close.
bool browserActivationHeld(const ui::FocusManager* focus) {
  if (!focus) return false;
  const ui::PressedKeys& held = focus->pressedKeys();
  for (auto it = held.held().begin(); it != held.held().end(); ++it) {
    if (kit::tvRemoteActivate(it.value()) || kit::tvIsActivationPhysical(it.key())) return true;
  }
  return false;
}
}  // namespace

bool BrowserScreenState::_isArrowKey(ui::LogicalKey key) {
  return key == ui::keys::ArrowUp || key == ui::keys::ArrowDown || key == ui::keys::ArrowLeft ||
         key == ui::keys::ArrowRight;
}

bool BrowserScreenState::_isOkEvent(const ui::KeyEvent& event) { return kit::tvIsActivateKey(event); }

// The later deadline wins, so a short quiet period can't cut a longer one that is already running.
// Until then _handleNavigateBack drops Back, except in fullscreen.
void BrowserScreenState::_markBackQuiet(int ms) { _backQuietUntil = std::max(_backQuietUntil, browserNowMs() + ms); }

void BrowserScreenState::_reclaimFocus() {
  // A search field keeps the focus even when it is only selected and not being typed in.
  if (_catSearchField->hasFocus() || _chSearchField->hasFocus()) return;
  // Only while the browser is on top: a dialog a key opened (movie options, the lock dialog)
  // keeps its focus.
  QPointer<ui::Route> route = _route;
  // The check runs later, so it holds the route through a QPointer. A route that is gone counts as
  // current, and the focus is then reclaimed.
  if (_deps.frames)
    kit::tvReclaimFocusUnlessTyping(*_deps.frames, this, focusNode(), [route] { return !route || route->isCurrent(); });
}

ui::KeyResult BrowserScreenState::_onKey(const ui::KeyEvent& event) {
  if (!shown()) return ui::KeyResult::Ignored;
  if (_view != BrowserView::layout) return _scaffoldKey(event);
  // The focus manager's answer covers any editable text, not just the two search fields. Without
  // it, only the fields' own editing state is known.
  const bool typing = _deps.focus ? _deps.focus->primaryFocusInsideEditableText()
                                  : (_catSearchField->editing() || _chSearchField->editing());
  // While a field is typed in, only Back is ours (it ends the editing).
  if (typing || _catSearchField->editing() || _chSearchField->editing()) {
    if (event.isDown() && browserIsBackKey(event.logical)) {
      // The quiet period starts before the editing ends. If the same press also reaches
      // _handleNavigateBack, it finds no field in editing any more and would otherwise go on to
      // leave the screen.
      _markBackQuiet(kBackQuietMs);
      for (kit::TvSearchFieldModel* field : {_catSearchField.get(), _chSearchField.get()})
        if (field->editing()) field->endEdit();
      requestFocus();
      return ui::KeyResult::Handled;
    }
    // Ignored lets letters, arrows and OK travel on to the text field. Handled would swallow the
    // typing.
    return ui::KeyResult::Ignored;
  }
  // Key-ups: Back's release, the end of a movie's OK tap and the preview's OK, which acts on release.
  if (event.isUp()) {
    // Back acts on its key-down, so the release is only consumed.
    if (browserIsBackKey(event.logical)) return ui::KeyResult::Handled;
    // Releasing OK before the first repeat makes it a plain tap, so the claim on the category's
    // lock dialog ends here.
    if (kit::tvRemoteActivate(event.logical)) _heldLockCat.reset();
    // Only a press that began in _movieOkEvent counts. Once a hold has opened the options the flag
    // is already false, and the release no longer plays the movie.
    if (_isOkEvent(event) && _movieOkDown) {
      _movieOkUp();
      _reclaimFocus();
      return ui::KeyResult::Handled;
    }
    // The preview panel's OK acts on release (a held OK opens the live fullscreen view).
    if ((_zone == BrowserZone::preview || _fullscreen) && _preview && _preview->previewKeyUp(event)) {
      _reclaimFocus();
      return ui::KeyResult::Handled;
    }
    return ui::KeyResult::Ignored;
  }
  // Left and right follow the reading direction.
  const ui::LogicalKey key = kit::DpadHorizontal::toLogical(event.logical, _l10n.layoutDirection());
  const bool activation = kit::tvRemoteActivate(event.logical);
  ui::KeyResult result = ui::KeyResult::Handled;
  // The open picker comes first and gets every key-down and repeat, Back and the menu key
  // included, so nothing behind it moves.
  if (_pickerOpen) {
    result = _pickerKey(key, event);
  } else if (event.isRepeat() && activation && _heldLockCat && !_lockDialogOpen) {
    // A held OK on a category opens its lock dialog.
    const QString category = *_heldLockCat;
    // Taking the claim away at the first repeat keeps the later repeats of the same hold from
    // opening the dialog again once it has closed.
    _heldLockCat.reset();
    _lockDialogOpen = true;
    _setZone(BrowserZone::cat);
    QPointer<BrowserScreenState> self(this);
    // The coroutine captures nothing and takes its state as parameters, which are kept in its own
    // frame. The lambda object is a local and is gone while the dialog is still open, so captures
    // would dangle.
    auto dialog = [](QPointer<BrowserScreenState> self, QString category) -> platform::Task<void> {
      try {
        auto showing = self->_play->showCategoryLockDialog(category);
        co_await showing;
      } catch (...) {
      }
      // This is also reached after an exception, which is swallowed above. Otherwise one failed
      // dialog would block later ones. The browser may be gone by now, hence the check.
      if (self) self->_lockDialogOpen = false;
    };
    background(dialog(self, category));
  } else {
    // Any other key-down ends a held OK's claim on a category.
    if (event.isDown() && !activation) _heldLockCat.reset();
    // Repeats of a held Back are consumed without acting, so one long press can't climb through
    // several levels. The event's own time goes along so that a press delivered twice can be
    // recognised.
    if (browserIsBackKey(event.logical)) {
      // Back ends the typing, closes the picker, clears master results or leaves, in that order.
      if (event.isDown()) _handleNavigateBack(event.timestampMs);
    } else if (_fullscreen) {
      // The live fullscreen view takes every other key.
      result = _preview->previewKey(key, event);
    } else if (event.isDown() && kit::tvRemoteContextMenu(event.logical)) {
      // The menu key opens the section picker.
      _showSectionPicker();
    } else {
      // The focused zone's own keys.
      switch (_zone) {
        case BrowserZone::cat: result = _catKey(key, event); break;
        case BrowserZone::ch: result = _chKey(key, event); break;
        case BrowserZone::preview: result = _preview->previewKey(key, event); break;
        case BrowserZone::top: result = _topKey(key, event); break;
      }
      // Arrows never reach the default focus traversal.
      if (result == ui::KeyResult::Ignored && _isArrowKey(key)) result = ui::KeyResult::Handled;
    }
  }
  // After a key the browser took, the focus comes back to it at the end of the frame (unless
  // someone types or the key brought another screen on top).
  if (result == ui::KeyResult::Handled) _reclaimFocus();
  return result;
}

// Handles keys in the views without panels. Back works in all of them, while arrows and OK work
// only in the empty library, which has two buttons, and in the busy view, which has one.
ui::KeyResult BrowserScreenState::_scaffoldKey(const ui::KeyEvent& event) {
  if (browserIsBackKey(event.logical)) {
    if (event.isDown()) _handleNavigateBack(event.timestampMs);
    return ui::KeyResult::Handled;
  }
  if (_view != BrowserView::emptyLibrary && _view != BrowserView::busy) return ui::KeyResult::Ignored;
  const int buttons = _view == BrowserView::emptyLibrary ? 2 : 1;
  if (!event.isUp() && _isArrowKey(event.logical)) {
    const int step = (event.logical == ui::keys::ArrowDown || event.logical == ui::keys::ArrowRight) ? 1 : -1;
    // The focus stops at the ends instead of wrapping. With two buttons, Down on button 1 gives
    // clamp(2, 0, 1) = 1, so no signal goes out, but the key is still consumed.
    const int next = std::clamp(_scaffoldFocus + step, 0, buttons - 1);
    if (next != _scaffoldFocus) {
      _scaffoldFocus = next;
      emit scaffoldFocusChanged();
    }
    return ui::KeyResult::Handled;
  }
  if (event.isDown() && kit::tvRemoteActivateEvent(event)) {
    tapScaffoldButton(_scaffoldFocus);
    return ui::KeyResult::Handled;
  }
  // Repeats and the release of OK are consumed here, so holding the key presses a button only
  // once.
  return kit::tvIsActivateKey(event) ? ui::KeyResult::Handled : ui::KeyResult::Ignored;
}

// Only button 0 of the empty library retries. Its other button and the busy view's single one go
// through the Back handling, with its repeat and quiet checks.
void BrowserScreenState::tapScaffoldButton(int index) {
  if (!shown()) return;
  if (_view == BrowserView::emptyLibrary && index == 0) {
    _retrySection();
    _refocusGridWhenReady();
    return;
  }
  _handleNavigateBack();
}

// ---- zones --------------------------------------------------------------------------------

ui::KeyResult BrowserScreenState::_catKey(ui::LogicalKey key, const ui::KeyEvent& event) {
  const int n = int(_cats.size());
  const bool activationEvent = event.isDown() && kit::tvRemoteActivateEvent(event);
  if (key == ui::keys::ArrowUp) {
    // Up from the first row, or from an empty list, goes to the search field above. Otherwise an
    // empty filter result would trap the focus.
    if (n == 0 || _catCursor == 0) _goToNode(BrowserNode::catSearch);
    else _catStep(-1);
    return ui::KeyResult::Handled;
  }
  if (key == ui::keys::ArrowDown) {
    _catStep(+1);
    return ui::KeyResult::Handled;
  }
  if (key == ui::keys::ArrowRight || activationEvent) {
    // No category matches the filter, so there is nothing to enter. A filter of at least two
    // characters, not counting outer spaces, is handed on as a master search instead.
    if (_isVodSection() && _cats.isEmpty() && _catQuery.trimmed().size() >= 2) {
      _search->carryCatQueryToMaster();
      return ui::KeyResult::Handled;
    }
    if (activationEvent && n > 0) {
      // OK both enters the category and claims it for a possible hold, which _onKey turns into the
      // lock dialog at the first repeat. A blocked category gets no claim.
      const QString cat = _cats.at(std::clamp(_catCursor, 0, n - 1));
      if (_play->isCatBlocked(cat)) _heldLockCat.reset();
      else _heldLockCat = cat;
    }
    // Commits the pending step at once and stops its timer, so that a late commit can't reset the
    // item cursor and scroll position after the zone has been entered.
    _commitCatStep();
    // Only OK leaves search results for the category. Right moves into the results that are on
    // screen.
    background(_enterChannelZoneFromCategoryByIndex(_catCursor, /*leaveSearch=*/activationEvent));
    return ui::KeyResult::Handled;
  }
  if (event.isRepeat() && kit::tvRemoteActivate(event.logical)) return ui::KeyResult::Handled;
  return ui::KeyResult::Ignored;
}

// Moves the highlight at once but puts off loading the category. Each step restarts the timer, so
// running quickly past ten categories commits only the one where the cursor rests. A step against
// either end changes nothing and leaves the timer alone.
void BrowserScreenState::_catStep(int delta) {
  const int n = int(_cats.size());
  if (n == 0) return;
  const int target = std::clamp(_catCursor + delta, 0, n - 1);
  if (target == _catCursor) return;
  _setCatCursor(target);
  _scrollCatIntoView(target);
  _catStepTimer.start(kCatStepMs);
}

void BrowserScreenState::_commitCatStep() {
  _catStepTimer.stop();
  const int v = _catCursor;
  std::optional<QString> name;
  if (_isVodSection() && v >= 0 && v < _cats.size()) name = _cats.at(v);
  // For movies and series the same index isn't enough, because the filter can put another category
  // in that place. With cursor and index both at 0, a filter that changes the first entry still
  // has to select the new name.
  if (v == _catIndex && (!_isVodSection() || name == _selectedCat)) return;
  if (!_isVodSection() && (_liveResults || !_chSearchText->text().isEmpty())) _search->clearLiveSearchText();
  _catIndex = v;
  // Without a name, as when the filter matches nothing, the earlier selection stays.
  if (_isVodSection() && name) _selectedCat = name;
  _chCursor = 0;
  _chOffset = 0;
  _dirty = true;
  emit scrollChanged();
  build();
  afterFrame([this] { _focusedChannel(); });
}

// Enters the category's items, asking first if the category needs permission. The index is
// clamped, so 9 in a list of 4 means entry 3, and an empty list goes on without a category and
// without asking.
platform::Task<void> BrowserScreenState::_enterChannelZoneFromCategoryByIndex(int index, bool leaveSearch) {
  const int n = int(_cats.size());
  const int i = n == 0 ? 0 : std::clamp(index, 0, n - 1);
  const std::optional<QString> cat = n == 0 ? std::nullopt : std::optional<QString>(_cats.at(i));
  // With search results on screen, they stay and are entered instead of the category.
  if (!leaveSearch && ((_isVodSection() && _masterActive()) || (!_isVodSection() && _liveResults))) {
    _setZone(BrowserZone::ch);
    build();
    co_return;
  }
  QPointer<BrowserScreenState> self(this);
  if (cat) {
    auto asking = _play->ensureCategoryAllowed(*cat);
    const bool allowed = co_await asking;
    // The browser can be destroyed while the question is open, so self is tested before any member
    // is touched. A refusal leaves the zone, the cursors and the search as they were.
    if (!self || !allowed) co_return;
  }
  if (!shown()) co_return;
  if (_isVodSection() && _masterActive()) _search->clearMaster();
  if (!_isVodSection() && (_liveResults || !_chSearchText->text().isEmpty())) _search->clearLiveSearchText();
  // Entering a category, the same one included, starts at its first row. Live and radio
  // rows are rebuilt: search hits just cleared must not stay on screen (movies and series
  // keep their window; a recompute would only reload it).
  const bool changed = i != _catIndex || (_isVodSection() && cat != _selectedCat);
  _catCursor = i;
  _catIndex = i;
  if (_isVodSection() && cat) _selectedCat = cat;
  _chCursor = 0;
  _zone = BrowserZone::ch;
  // A flag that is already set stays set. _catBlocked also forces the recompute: entering the same
  // category after its unlock changes no index, yet its empty list has to be replaced.
  _dirty = _dirty || changed || _catBlocked || !_isVodSection();
  _chOffset = 0;
  emit scrollChanged();
  build();
  afterFrame([this] {
    _scrollCatIntoView(_catIndex);
    _focusedChannel();
  });
}

ui::KeyResult BrowserScreenState::_chKey(ui::LogicalKey key, const ui::KeyEvent& event) {
  if (_isVodSection()) return _masterActive() ? _search->masterKey(key, event) : _chGridKey(key, event);
  const int n = _chCount();
  // The list may have become shorter since the last key. The cursor is pulled back to the last row
  // before anything below uses it.
  if (n > 0 && _chCursor > n - 1) _setChCursor(n - 1);
  const bool activationEvent = event.isDown() && kit::tvRemoteActivateEvent(event);
  if (activationEvent) {
    // An empty list has two causes. For a blocked category OK starts the unlocking, otherwise it
    // shows the hint.
    if (n == 0) {
      if (_catBlocked) _play->unlockSelectedCategory();
      else snack(QStringLiteral("emptyLibraryHint"), QStringLiteral("video_library"));
    } else if (const std::optional<Channel> c = _focusedChannel()) {
      _play->onChannelActivate(*c);
    }
    return ui::KeyResult::Handled;
  }
  if (key == ui::keys::ArrowUp) {
    if (n == 0 || _chCursor == 0) {
      _goToNode(BrowserNode::chSearch);
    } else {
      _setChCursor(_chCursor - 1);
      _scrollChIntoView(_chCursor);
    }
  } else if (key == ui::keys::ArrowDown) {
    if (n > 0 && _chCursor < n - 1) {
      _setChCursor(_chCursor + 1);
      _scrollChIntoView(_chCursor);
    }
  } else if (key == ui::keys::ArrowLeft) {
    _setZone(BrowserZone::cat);
  } else if (key == ui::keys::ArrowRight) {
    // An empty list has no item to preview, so Right then stays in the list. Otherwise the panel
    // is entered at its first action, not at the one used last time.
    if (n > 0) {
      _previewAction = 0;
      _setZone(BrowserZone::preview);
      _preview->revealPreviewActions();
    }
  }
  return ui::KeyResult::Handled;
}

// Moves through the grid by index. With 5 columns and 10 items, Up from 7 goes to 2, and Left from
// 5 goes to the categories because 5 % 5 is 0. Right from 9 stays, as does Down from 7, since cell
// 12 doesn't exist.
ui::KeyResult BrowserScreenState::_chGridKey(ui::LogicalKey key, const ui::KeyEvent& event) {
  const int n = _chCount();
  const bool activationEvent = event.isDown() && kit::tvRemoteActivateEvent(event);
  if (n == 0) {
    if (activationEvent && _catBlocked) _play->unlockSelectedCategory();
    else if (key == ui::keys::ArrowLeft) _setZone(BrowserZone::cat);
    else if (key == ui::keys::ArrowUp) _goToNode(BrowserNode::chSearch);
    return ui::KeyResult::Handled;
  }
  // During a jump _chCursor already holds the target. A key that moved it would make _landJump
  // scroll to another cell.
  if (_jumpPending) return ui::KeyResult::Handled;
  // The lower bound also protects the % below from a column count of 0 before the first layout.
  const int c = std::clamp(_gridCols, 1, 12);
  const int i = std::clamp(_chCursor, 0, n - 1);
  if (key == ui::keys::ArrowUp) {
    if (i < c) {
      _goToNode(BrowserNode::chSearch);
    } else {
      _setChCursor(i - c);
      _scrollGridIntoView(i - c);
    }
  } else if (key == ui::keys::ArrowDown) {
    const int next = i + c <= n - 1 ? i + c : i;
    _setChCursor(next);
    _scrollGridIntoView(next);
  } else if (key == ui::keys::ArrowLeft) {
    if (i % c != 0) {
      _setChCursor(i - 1);
      _scrollGridIntoView(i - 1);
    } else {
      _setZone(BrowserZone::cat);
    }
  } else if (key == ui::keys::ArrowRight) {
    if (i % c != c - 1 && i != n - 1) {
      _setChCursor(i + 1);
      _scrollGridIntoView(i + 1);
    }
  } else if (_section == ContentSection::movies && _isOkEvent(event)) {
    // A movie's OK is undecided on key-down: a tap plays on release and a hold opens the options.
    // The other sections using this grid play on the press, in the branch below.
    _movieOkEvent(event);
  } else if (activationEvent) {
    if (const std::optional<Channel> c2 = _focusedChannel()) background(_play->play(*c2));
  }
  return ui::KeyResult::Handled;
}

// Only a fresh press acts here. Repeats are consumed, so a Down still held after arriving doesn't
// leave the bar again.
ui::KeyResult BrowserScreenState::_topKey(ui::LogicalKey key, const ui::KeyEvent& event) {
  if (!event.isDown()) return ui::KeyResult::Handled;
  BrowserTopOutcome outcome = BrowserTopOutcome::stay;
  if (kit::tvRemoteActivateEvent(event)) outcome = BrowserTopOutcome::pop;
  else if (key == ui::keys::ArrowDown) outcome = BrowserTopOutcome::leave;
  if (outcome == BrowserTopOutcome::pop) _popBrowser();
  else if (outcome == BrowserTopOutcome::leave) _leaveTop();
  return ui::KeyResult::Handled;
}

// ---- search fields, the top bar -----------------------------------------------------------

void BrowserScreenState::_onSearchExit(BrowserNode node, kit::TvSearchExit exit) {
  if (!shown()) return;
  // The same Back press may also reach _handleNavigateBack. The quiet period stops it from leaving
  // the screen as well.
  if (exit == kit::TvSearchExit::back) _markBackQuiet(kBackQuietMs);
  // Left and right are swapped for right-to-left layouts before the lookup, so browserSearchTarget
  // needs only one set of rules.
  if (_l10n.isRtl()) {
    if (exit == kit::TvSearchExit::left) exit = kit::TvSearchExit::right;
    else if (exit == kit::TvSearchExit::right) exit = kit::TvSearchExit::left;
  }
  const std::optional<BrowserNode> target = browserSearchTarget(node, exit, _lastSearchNode);
  if (!target) return;
  // Remembers which field led up to the top bar, so that _leaveTop can work out the way back from
  // it.
  if (*target == BrowserNode::top) _lastSearchNode = node;
  _goToNode(*target);
}

void BrowserScreenState::_goToNode(BrowserNode node) {
  if (!shown()) return;
  const auto leaveFields = [this] {
    // Both fields lose the right to take the focus, not just the one in use. They stay that way
    // until the moves to catSearch or chSearch allow it again.
    for (kit::TvSearchFieldModel* field : {_catSearchField.get(), _chSearchField.get()}) {
      if (field->editing()) field->endEdit();
      field->focusNode().setCanRequestFocus(false);
    }
    requestFocus();
  };
  switch (node) {
    case BrowserNode::top:
      leaveFields();
      _setZone(BrowserZone::top);
      break;
    case BrowserNode::catSearch:
      _setZone(BrowserZone::cat);
      // leaveFields may have switched this off earlier, so it has to be allowed again before the
      // focus is requested.
      _catSearchField->focusNode().setCanRequestFocus(true);
      _catSearchField->requestFocus();
      break;
    case BrowserNode::catRail:
      leaveFields();
      _setZone(BrowserZone::cat);
      break;
    case BrowserNode::chSearch:
      _setZone(BrowserZone::ch);
      _chSearchField->focusNode().setCanRequestFocus(true);
      _chSearchField->requestFocus();
      break;
    case BrowserNode::chResults:
    case BrowserNode::preview:
      leaveFields();
      // A move to the preview also lands in the item list. The preview zone itself is entered from
      // a row, by key or by tap.
      _setZone(BrowserZone::ch);
      break;
  }
}

void BrowserScreenState::_leaveTop() {
  if (!shown()) return;
  _goToNode(browserTopReturn(_lastSearchNode));
}

// ---- Back and leaving ---------------------------------------------------------------------

void BrowserScreenState::_handleNavigateBack(qint64 pressedAtMs) {
  if (!shown()) return;
  if (_fullscreen) {
    // The live fullscreen view handles its own Back (it leaves fullscreen).
    _preview->previewKey(ui::keys::Escape, ui::KeyEvent{ui::KeyKind::Down, ui::keys::Escape});
    return;
  }
  // One press that arrives twice comes within a moment. Presses that both carry their input
  // time are told apart by it: a busy UI thread hands two Backs pressed 400 ms apart over
  // together, and the second must still act.
  const qint64 now = browserNowMs();
  // Press times count only if both presses have one and they don't run backwards. Presses at 1000
  // and 1400 handed over at 1500 and 1501 are 400 ms apart by press time, but only 1 ms by the
  // clock.
  const bool pressTimes = pressedAtMs > 0 && _lastBackPressedAt > 0 && pressedAtMs >= _lastBackPressedAt;
  if (_lastBackAt && (pressTimes ? pressedAtMs - _lastBackPressedAt : now - *_lastBackAt) < kBackRepeatMs) return;
  // Both times are stored before the quiet check, so a Back dropped there still counts as the last
  // press for the next comparison. A press dropped as a repeat doesn't extend the window.
  _lastBackAt = now;
  _lastBackPressedAt = pressedAtMs;
  if (now < _backQuietUntil) return;
  if (_deps.focus && _deps.focus->primaryFocusInsideEditableText()) {
    if (_deps.focus->primaryFocus()) _deps.focus->primaryFocus()->unfocus();
    requestFocus();
    return;
  }
  for (kit::TvSearchFieldModel* field : {_catSearchField.get(), _chSearchField.get()}) {
    if (field->editing()) {
      field->endEdit();
      requestFocus();
      return;
    }
  }
  if (_pickerOpen) {
    _closeSectionPicker();
    return;
  }
  // The TV browser runs on screens whose shorter side is at least 600 logical pixels (the
  // window's minimum is 1000×640): master results are cleared before the screen is left.
  if (_masterActive()) {
    _search->clearMaster();
    build();
    return;
  }
  _popBrowser();
}

void BrowserScreenState::_popBrowser() {
  if (_popping || !shown()) return;
  // Blocks a second pop while the first is under way. If the browser is still shown after
  // kPopResetMs, the timer lifts the block so that leaving works again.
  _popping = true;
  emit popRequested();
  QPointer<BrowserScreenState> self(this);
  platform::Timer::singleShot(kPopResetMs, this, [self] {
    if (self && self->shown()) self->_popping = false;
  });
  // The signal above goes out in any case, but the navigator pops only while the browser's route
  // is on top. Otherwise it would remove the screen lying over it.
  if (_deps.navigator && _route && _route->isCurrent()) _deps.navigator->pop();
}

void BrowserScreenState::tapBack() {
  // From the top bar the tap leaves directly, as OK does there. In the other zones it takes the
  // same steps as the Back key.
  if (_zone == BrowserZone::top) _popBrowser();
  else _handleNavigateBack();
}

// ---- cursors and scrolling ----------------------------------------------------------------

void BrowserScreenState::_setZone(BrowserZone zone) {
  if (_zone == zone) return;
  _zone = zone;
  emit zoneChanged();
  emit focusedChanged();
}

void BrowserScreenState::_setCatCursor(int i) {
  if (_catCursor == i) return;
  _catCursor = i;
  _catModel->setCursor(i);
  emit cursorChanged();
}

// Keeps the model's cursor in step and announces the newly focused item. Code that assigns
// _chCursor directly skips all of this.
void BrowserScreenState::_setChCursor(int i) {
  if (_chCursor == i) return;
  _chCursor = i;
  _itemModel->setCursor(i);
  emit cursorChanged();
  _emitFocused();
}

void BrowserScreenState::_scrollTo(double& offset, double target, double max) {
  // A list shorter than its viewport gives a negative max, which becomes 0 here. std::clamp
  // requires the upper bound not to lie below the lower one.
  const double clamped = std::clamp(target, 0.0, std::max(0.0, max));
  // qFuzzyCompare is unreliable when a value is 0, so both sides are shifted by 1. An unchanged
  // position sends no signal.
  if (qFuzzyCompare(offset + 1, clamped + 1)) return;
  offset = clamped;
  emit scrollChanged();
}

double BrowserScreenState::_maxCatOffset() const { return _cats.size() * double(kCatPitch) - _catViewport; }

double BrowserScreenState::_maxChOffset() const {
  if (_isVodSection()) {
    const int c = std::max(1, _gridCols);
    // Rounds up so that a partly filled last row counts: 23 items in 5 columns give (23 + 4) / 5 =
    // 5 rows.
    const int rows = (_chCount() + c - 1) / c;
    return rows * _gridRowExtent + 12 - _chViewport;
  }
  return _chCount() * double(kChPitch) + 8 - _chViewport;
}

void BrowserScreenState::_scrollCatIntoView(int i) {
  // Puts the middle of the row in the middle of the viewport. With a pitch of 60 and a viewport of
  // 600, row 10 gives 600 - 300 + 30 = 330, and its middle at 630 appears at 300. _scrollTo limits
  // this at both ends.
  _scrollTo(_catOffset, i * double(kCatPitch) - _catViewport / 2 + kCatPitch / 2.0, _maxCatOffset());
}

void BrowserScreenState::_scrollChIntoView(int i) {
  _scrollTo(_chOffset, i * double(kChPitch) - _chViewport / 2 + kChPitch / 2.0, _maxChOffset());
}

void BrowserScreenState::_scrollGridIntoView(int i) {
  // Until the grid has been laid out there is no usable column count or row height, so the
  // position stays, and the division below can't hit 0.
  if (_gridCols < 1 || _gridRowExtent <= 1) return;
  const int r = i / _gridCols;
  _scrollTo(_chOffset, r * _gridRowExtent - _chViewport / 2 + _gridRowExtent / 2, _maxChOffset());
}

void BrowserScreenState::_scrollChToFocusAfterSwap(int n) {
  // n is the row count from when the scroll was scheduled. If a list of another length has arrived
  // since, the scroll no longer belongs to it and is dropped.
  if (!shown() || !_channels || _channels->size() != n) return;
  const double max = std::max(0.0, n * double(kChPitch) + 8 - _chViewport);
  _scrollTo(_chOffset, _chCursor * double(kChPitch) - _chViewport / 2 + kChPitch / 2.0, max);
}

// ---- movies: OK tap versus hold -----------------------------------------------------------

void BrowserScreenState::_movieOkEvent(const ui::KeyEvent& event, std::optional<Channel> item,
                                       std::optional<QString> category) {
  if (event.isDown()) {
    _movieOkDown = true;
    _okGesture.down();
    return;
  }
  // A repeat counts only after its own key-down arrived here, so a key already held on arrival
  // opens nothing.
  if (event.isRepeat() && _movieOkDown) {
    if (_okGesture.repeat() == LibraryOkAction::openMenu) {
      // The caller may pass the item itself. Without one, the focused item is used.
      const std::optional<Channel> c = item ? item : _focusedChannel();
      if (c && !_play->isChBlocked(*c)) {
        // Cleared before the options open, so the release that ends this hold isn't taken for a
        // tap.
        _movieOkDown = false;
        background(_movieOptions(*c, category));
      }
    }
  }
}

void BrowserScreenState::_movieOkUp() {
  _movieOkDown = false;
  // The gesture decides whether this was a tap. If the focus has left the item zone in the
  // meantime, the release plays nothing.
  if (_okGesture.up() != LibraryOkAction::activate || _zone != BrowserZone::ch) return;
  if (_masterActive()) {
    _search->playMovieHitOnRelease();
    return;
  }
  if (_section == ContentSection::movies) {
    if (const std::optional<Channel> c = _focusedChannel()) background(_play->play(*c));
  }
}

platform::Task<void> BrowserScreenState::_movieOptions(Channel item, std::optional<QString> category) {
  // Only one options dialog at a time. The flag is cleared on the error path too, before the
  // exception is passed on.
  if (_movieOptionsOpen || !shown()) co_return;
  _movieOptionsOpen = true;
  QPointer<BrowserScreenState> self(this);
  try {
    auto showing = _play->movieOptions(_asMovie(item, category), category);
    co_await showing;
  } catch (...) {
    if (self) self->_movieOptionsOpen = false;
    throw;
  }
  if (!self) co_return;
  _movieOptionsOpen = false;
  if (!shown()) co_return;
  _movieOkDown = false;
  // OK may still be down from the choice made in the dialog. The gesture is told, so that it can
  // tell this leftover press from a new one.
  _okGesture.heldOver = browserActivationHeld(_deps.focus);
  requestFocus();
}

Channel BrowserScreenState::_asMovie(const Channel& item, const std::optional<QString>& category) const {
  ChannelFields f;
  f.id = item.id();
  f.name = item.name();
  f.streamUrl = item.streamUrl();
  f.logoUrl = item.logoUrl();
  f.groupTitle = item.groupTitle();
  f.tvgId = item.tvgId();
  f.tvgChno = item.tvgChno();
  f.tvgProgram = item.tvgProgram();
  f.catchupDays = item.catchupDays();
  f.type = QStringLiteral("movie");
  // An item without a group, or with a blank one, gets the given category, or else the selected
  // one.
  if (!f.groupTitle || f.groupTitle->trimmed().isEmpty()) f.groupTitle = category ? category : _selectedCat;
  return Channel(f);
}

// Looks again after each frame until the data is ready, then takes the focus. It gives up on a
// loading error or after 3601 attempts, about a minute at 60 frames per second.
void BrowserScreenState::_refocusGridWhenReady(int attempt) {
  if (attempt >= 3601) return;
  afterFrame([this, attempt] {
    if (_ready) {
      requestFocus();
      return;
    }
    if (loader().statusOf(_loaderSection()).stage == QLatin1String("error")) return;
    _refocusGridWhenReady(attempt + 1);
  });
}

// ---- landing and jumping ------------------------------------------------------------------

void BrowserScreenState::_landOnChannelCategory(const Channel& item) {
  if (!_liveSearchActive()) return;
  const QString g = item.groupTitle().value_or(QString()).trimmed();
  _catSearchText->setText(QString());
  _catQuery.clear();
  // The search text and its hits go first. The filter then yields the full category list for the
  // lookup, and the recompute fills _channels from the category instead of from the hits.
  _search->clearLiveSearchText();
  _liveResults.reset();
  _applyCatFilter();
  const int i = int(_cats.indexOf(g.isEmpty() ? QStringLiteral("Uncategorized") : g));
  if (i >= 0) {
    _catIndex = i;
    _catCursor = i;
  }
  _dirty = true;
  // Recomputes right here, because the loop below needs the category's new rows. It does nothing
  // unless _dirty is set first.
  _recomputeDataNow();
  int at = 0;
  for (int k = 0; k < _channels->size(); ++k) {
    // Rows are matched by stream address. If the item isn't in the list, for example because its
    // category wasn't found, the cursor goes to row 0.
    if (_channels->at(k).streamUrl() == item.streamUrl()) {
      at = k;
      break;
    }
  }
  _chCursor = at;
  build();
  const int n = int(_channels->size());
  afterFrame([this, n] {
    _scrollCatIntoView(_catIndex);
    _scrollChToFocusAfterSwap(n);
  });
}

platform::Task<void> BrowserScreenState::_jumpToCategory(QString category, qint64 ordinal) {
  QPointer<BrowserScreenState> self(this);
  auto asking = _play->ensureCategoryAllowed(category);
  const bool allowed = co_await asking;
  if (!self || !allowed || !shown()) co_return;
  if (!_dbCats || !_dbCats->contains(category)) co_return;
  auto locating = _displayIndexInCategory(category, ordinal);
  const int pos = co_await locating;
  // Checked again after each wait, since the browser may be closed or hidden during either one.
  // Nothing has been changed up to here, so stopping leaves no half-made jump.
  if (!self || !shown()) co_return;
  _catSearchText->setText(QString());
  _catQuery.clear();
  _search->clearMaster();
  _applyCatFilter();
  const int ci = int(_cats.indexOf(category));
  _selectedCat = category;
  // A lookup that finds nothing gives -1, which becomes the first entry. The same holds for the
  // position within the category.
  _catIndex = std::max(ci, 0);
  _catCursor = std::max(ci, 0);
  _chCursor = std::max(pos, 0);
  _zone = BrowserZone::ch;
  _dirty = true;
  // From here the grid ignores keys until _landJump clears the flag. The timer limits how long
  // that can last.
  _jumpPending = true;
  build();
  _jumpTimer.start(kJumpTimeoutMs);
  afterFrame([this] {
    _scrollCatIntoView(_catIndex);
    requestFocus();
  });
}

void BrowserScreenState::_landJump() {
  _jumpTimer.stop();
  // Calls without a pending jump only stop the timer. A second call therefore can't scroll or take
  // the focus again.
  if (!_jumpPending) return;
  _jumpPending = false;
  afterFrame([this] {
    _scrollGridIntoView(_chCursor);
    requestFocus();
  });
}

// ---- section picker -----------------------------------------------------------------------

void BrowserScreenState::_showSectionPicker() {
  if (_pickerOpen) return;
  // The count is taken once at opening, and tapPickerOption decides by this value even if loading
  // goes on meanwhile.
  _pickerLiveCount = loader().liveCount();
  _pickerCursor = int(_section);
  _pickerOpen = true;
  emit pickerChanged();
}

void BrowserScreenState::_closeSectionPicker() {
  if (!_pickerOpen) return;
  _pickerOpen = false;
  emit pickerChanged();
}

ui::KeyResult BrowserScreenState::_pickerKey(ui::LogicalKey key, const ui::KeyEvent& event) {
  // Repeats are consumed, so holding a key moves the picker by one option at most.
  if (event.isRepeat()) return ui::KeyResult::Handled;
  if (browserIsBackKey(event.logical)) {
    if (event.isDown()) _closeSectionPicker();
    return ui::KeyResult::Handled;
  }
  if (kit::tvRemoteActivateEvent(event)) {
    tapPickerOption(_pickerCursor);
    return ui::KeyResult::Handled;
  }
  if (!event.isDown()) return ui::KeyResult::Handled;
  if ((key == ui::keys::ArrowLeft || key == ui::keys::ArrowUp) && _pickerCursor > 0) --_pickerCursor;
  else if ((key == ui::keys::ArrowRight || key == ui::keys::ArrowDown) && _pickerCursor < 3) ++_pickerCursor;
  emit pickerChanged();
  return ui::KeyResult::Handled;
}

void BrowserScreenState::tapPickerOption(int index) {
  if (!_pickerOpen || index < 0 || index > 3) return;
  // The option's index is the section's enum value, just as the cursor is set from _section at
  // opening. The order on screen has to match the enum.
  const auto target = ContentSection(index);
  // With no live channels the hint appears and the picker stays open for another choice.
  if (target == ContentSection::live && _pickerLiveCount == 0) {
    snack(QStringLiteral("emptyLibraryHint"), QStringLiteral("video_library"));
    return;
  }
  _closeSectionPicker();
  _switchSection(target);
}

// ---- taps ---------------------------------------------------------------------------------

void BrowserScreenState::tapCategory(int index) {
  if (!shown()) return;
  background(_enterChannelZoneFromCategoryByIndex(index));
}

void BrowserScreenState::longPressCategory(int index) {
  // _lockDialogOpen is shared with the held OK in _onKey, so touch and remote can't open two
  // dialogs together.
  if (!shown() || index < 0 || index >= _cats.size() || _lockDialogOpen) return;
  _lockDialogOpen = true;
  QPointer<BrowserScreenState> self(this);
  auto dialog = [](QPointer<BrowserScreenState> self, QString category) -> platform::Task<void> {
    try {
      auto showing = self->_play->showCategoryLockDialog(category);
      co_await showing;
    } catch (...) {
    }
    if (self) self->_lockDialogOpen = false;
  };
  background(dialog(self, _cats.at(index)));
}

void BrowserScreenState::tapRow(int index) {
  if (!shown() || index < 0 || index >= _chCount()) return;
  // The cursor has to move first, because _focusedChannel below reads the tapped row through it.
  _setChCursor(index);
  _previewAction = 0;
  _setZone(BrowserZone::preview);
  _preview->revealPreviewActions();
  _scrollChIntoView(index);
  if (const std::optional<Channel> c = _focusedChannel()) _play->onChannelActivate(*c);
}

void BrowserScreenState::doubleTapRow(int index) {
  if (!shown() || index < 0 || index >= _chCount()) return;
  _setChCursor(index);
  if (const std::optional<Channel> c = _focusedChannel()) _play->onChannelActivate(*c);
}

void BrowserScreenState::tapCell(int index) {
  if (!shown() || index < 0 || index >= _chCount()) return;
  const Channel c = _chAt(index);
  if (c.isNull()) return;  // a placeholder ignores taps
  _setChCursor(index);
  _setZone(BrowserZone::ch);
  // A blocked cell is selected without scrolling. Playback is still requested for it below.
  if (!_play->isChBlocked(c)) _scrollGridIntoView(index);
  background(_play->play(c));
}

void BrowserScreenState::longPressCell(int index) {
  if (!shown() || _section != ContentSection::movies || index < 0 || index >= _chCount()) return;
  const Channel c = _chAt(index);
  if (c.isNull() || _play->isChBlocked(c)) return;
  _setChCursor(index);
  _setZone(BrowserZone::ch);
  background(_movieOptions(c, std::nullopt));
}

void BrowserScreenState::tapLockedCard() {
  if (shown()) _play->unlockSelectedCategory();
}

void BrowserScreenState::tapFavorite() {
  const std::optional<Channel> c = _focusedChannel();
  if (!c || !_ports.toggleFavorite) return;
  _ports.toggleFavorite(*c);
  // The flags are refreshed after the toggle and before the focused item is announced, so
  // listeners find the new state in the model.
  _itemModel->refreshFlags();
  _emitFocused();
}

}  // namespace ombrix
