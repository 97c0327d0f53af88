/*
 * Asks one question with a column of cards and hands back the value of the card picked. show()
 * pushes the dialog and suspends until its route is popped; pick() and the Back key both end in
 * close(), which pops the route with the result. An invalid QVariant means that nothing was
 * chosen. Cards do not answer until a short timer has armed the dialog, while Back works from the
 * start. showQuickPairMerge() is a ready-made question that turns the raw result into an optional
 * MergeChoice.
 */
#include "screens/settings/sync_choice_dialog.h"

namespace ombrix::screens {

SyncChoiceDialog::SyncChoiceDialog(SyncChoiceOptions options)
    : ui::ViewModel(QStringLiteral("sync-choice"), nullptr, /*isScope=*/true),
      _o(std::move(options)),
      _armTimer(std::make_unique<platform::Timer>([this] {
        _armed = true;
        emit armedChanged();
      })) {
  // _focus, _cards and _o.choices run in parallel: the same index means the same choice in all
  // three, which pick(), tap() and choiceList() rely on.
  for (size_t i = 0; i < _o.choices.size(); ++i) {
    auto focus = std::make_unique<kit::RepeatInertFocus>();
    auto card = std::make_unique<kit::GlowFocusCardModel>(focus.get());
    focus->attachTo(focusNode());
    // Captured by value, so each card keeps its own position after the loop has moved on.
    const int index = int(i);
    connect(card.get(), &kit::GlowFocusCardModel::activated, this, [this, index] { pick(index); });
    connect(focus.get(), &kit::TvFocusable::focusedChanged, this, &SyncChoiceDialog::focusChanged2);
    _focus.push_back(std::move(focus));
    _cards.push_back(std::move(card));
  }
  // Until this fires, pick() drops every activation, so a press still under way when the dialog
  // appears cannot choose a card.
  _armTimer->start(kArmMs);
}

SyncChoiceDialog::~SyncChoiceDialog() = default;

QUrl SyncChoiceDialog::viewUrl() { return QUrl(QStringLiteral("qrc:/screens/settings/qml/SyncChoiceDialog.qml")); }

QVariantList SyncChoiceDialog::choiceList() const {
  QVariantList list;
  for (size_t i = 0; i < _o.choices.size(); ++i) {
    const SyncChoice& c = _o.choices[i];
    // A choice without an accent sends an empty string; one with an accent sends "#AARRGGBB". The
    // card pointers stay owned by the dialog.
    list << QVariantMap{{QStringLiteral("key"), c.key},
                        {QStringLiteral("icon"), c.icon},
                        {QStringLiteral("label"), c.label},
                        {QStringLiteral("accent"), c.accent ? c.accent->name(QColor::HexArgb) : QString()},
                        {QStringLiteral("card"), QVariant::fromValue<QObject*>(_cards[i].get())}};
  }
  return list;
}

// Gives -1 when no card has the focus; handleKey() counts on that value.
int SyncChoiceDialog::focusIndex() const {
  for (size_t i = 0; i < _focus.size(); ++i) {
    if (_focus[i]->focused()) return int(i);
  }
  return -1;
}

// Moves the focus at once, even before the dialog is armed; the choice itself still goes through
// the card's activated signal and pick().
void SyncChoiceDialog::tap(int index) {
  if (index < 0 || index >= count()) return;
  _focus[size_t(index)]->requestFocus();
  _cards[size_t(index)]->tap();
}

void SyncChoiceDialog::pick(int index) {
  if (!_armed || index < 0 || index >= count()) return;
  close(_o.choices[size_t(index)].value);
}

// The first call wins, so a second press during closing cannot pop twice. The route is popped only
// while it is on top, which protects a page opened above it.
void SyncChoiceDialog::close(const QVariant& value) {
  if (_closed) return;
  _closed = true;
  if (_route && _route->navigator() && _route->navigator()->currentRoute() == _route) _route->navigator()->pop(value);
}

ui::KeyResult SyncChoiceDialog::handleKey(const ui::KeyEvent& event) {
  using ui::KeyResult;
  if (kit::swallowBackKeyUp(event) == KeyResult::Handled) return KeyResult::Handled;
  if (kit::isBackKey(event)) {
    // Only the first press closes; other Back events are consumed too, so they don't reach the
    // page beneath.
    if (event.isDown()) close(QVariant());
    return KeyResult::Handled;
  }
  int step = 0;
  if (event.logical == ui::keys::ArrowDown) step = 1;
  if (event.logical == ui::keys::ArrowUp) step = -1;
  if (step == 0) return KeyResult::Ignored;
  // The count test matters because std::clamp needs its lower bound not to exceed the upper one.
  // With three cards, Down from card 2 gives clamp(3, 0, 2) = 2 and stays; with no focus, Down
  // gives clamp(-1 + 1, 0, 2) = 0, the first card.
  if (!event.isUp() && count() > 0) {
    const int next = std::clamp(focusIndex() + step, 0, count() - 1);
    _focus[size_t(next)]->requestFocus();
  }
  return KeyResult::Handled;
}

// A missing navigator gives the same invalid result as a cancel, and leaves *opened untouched.
// Otherwise *opened is set before the push and is good only while the route lives.
platform::Task<QVariant> SyncChoiceDialog::show(kit::DialogHost host, SyncChoiceOptions options,
                                                SyncChoiceDialog** opened) {
  if (!host.navigator) co_return QVariant();
  // Read before options is moved away. With three choices an initialIndex of 5 becomes 2; with
  // none the bounds are 0 and 0, and the count test below keeps the index unused.
  const int initial = std::clamp(options.initialIndex, 0, std::max(0, int(options.choices.size()) - 1));
  auto model = std::make_unique<SyncChoiceDialog>(std::move(options));
  SyncChoiceDialog* dialog = model.get();
  if (opened) *opened = dialog;
  ui::FocusNode* node = &dialog->focusNode();
  auto route = std::make_unique<kit::GuardedDialogRoute>(QStringLiteral("sync-choice"), viewUrl(), std::move(model),
                                                         node, kSyncChoiceBarrier);
  dialog->_route = route.get();
  // Kept as a task instead of awaited at once: the push already starts here, so the first card can
  // be focused while the dialog is open. After the await the dialog may be gone and must not be
  // touched.
  QCoro::Task<QVariant> pushed = host.navigator->push(std::move(route));
  if (dialog->count() > 0) dialog->_focus[size_t(initial)]->requestFocus();
  const QVariant result = co_await pushed;
  co_return result;
}

platform::Task<std::optional<MergeChoice>> showQuickPairMerge(kit::DialogHost host, AppLocalizations s,
                                                              SyncChoiceDialog** opened) {
  SyncChoiceOptions o;
  o.icon = QStringLiteral("merge_type");
  o.title = s.quickPairMergeTitle();
  o.body = s.quickPairMergeBody();
  o.choices = {
      SyncChoice{QVariant(int(MergeChoice::merge)), QStringLiteral("merge_type"), s.quickPairMergeYes(), std::nullopt,
                 QStringLiteral("quickpair-merge-yes")},
      SyncChoice{QVariant(int(MergeChoice::sharedOnly)), QStringLiteral("cloud_download"), s.quickPairMergeNo(),
                 QColor::fromRgba(kDangerRed), QStringLiteral("quickpair-merge-no")},
      SyncChoice{QVariant(), QStringLiteral("close"), s.cancel(), std::nullopt, QStringLiteral("quickpair-merge-cancel")},
  };
  o.initialIndex = 0;
  platform::Task<QVariant> asking = SyncChoiceDialog::show(host, std::move(o), opened);
  const QVariant picked = co_await asking;
  // The cancel card and Back both arrive here as an invalid value. The test must precede toInt(),
  // which would turn it into 0 and so into a MergeChoice nobody picked.
  if (!picked.isValid()) co_return std::nullopt;
  co_return MergeChoice(picked.toInt());
}

}  // namespace ombrix::screens
