/*
 * Runs a small remote-driven menu for one library item and turns the chosen button into a
 * LibraryOption. The constructor fixes the list of button ids, and the focus is an index into that
 * list. Keys and button presses both end in press(), which closes the route with a short string;
 * show() awaits that string and maps it to the enum, with no value for a cancel.
 * askLibraryOptions() wraps such a question so that an exception becomes a flag in the answer.
 */
#include "widgets/library/library_options_dialog.h"

#include "platform/log.h"
#include "ui/kit/tv_remote_keys.h"
#include "widgets/library/library_tiles.h"

namespace ombrix {

namespace {

const QString kOptPlay = QStringLiteral("library-opt-play");
const QString kOptDetails = QStringLiteral("library-opt-details");
const QString kOptRemove = QStringLiteral("library-opt-remove");
const QString kOptCancel = QStringLiteral("library-opt-cancel");

}  // namespace

LibraryOptionsDialog::LibraryOptionsDialog(Channel item, LibraryOptionsConfig config, AppLocalizations l10n)
    : ui::ViewModel(QStringLiteral("library-options"), nullptr, /*isScope=*/true),
      _item(std::move(item)),
      _config(std::move(config)),
      _l10n(std::move(l10n)) {
  _title = libraryShownName(_item, _l10n);
  _ids << kOptPlay;
  if (_config.showDetails) _ids << kOptDetails;
  _ids << kOptRemove << kOptCancel;
  // Focus starts on the last id, cancel, so an OK pressed at once removes nothing. With details
  // the list has 4 ids and the focus is 3; without, 3 ids and 2.
  _focus = int(_ids.size()) - 1;
}

LibraryOptionsDialog::~LibraryOptionsDialog() = default;

QStringList LibraryOptionsDialog::buttonIds() const { return _ids; }

QVariantList LibraryOptionsDialog::buttons() const {
  QVariantList out;
  for (const QString& id : _ids) {
    QVariantMap b{{QStringLiteral("id"), id}, {QStringLiteral("colour"), QString()}};
    if (id == kOptPlay) {
      b[QStringLiteral("icon")] = QStringLiteral("play_arrow");
      b[QStringLiteral("label")] = _l10n._s(QStringLiteral("playWord"));
    } else if (id == kOptDetails) {
      b[QStringLiteral("icon")] = QStringLiteral("info_outline");
      b[QStringLiteral("label")] = _l10n._s(QStringLiteral("movieDetails"));
    } else if (id == kOptRemove) {
      b[QStringLiteral("icon")] = _config.removeIcon;
      // The caller's label and colour win; the favourites wording and the library red are only the
      // defaults.
      b[QStringLiteral("label")] = _config.removeLabel.value_or(_l10n._s(QStringLiteral("removeFromFavorites")));
      b[QStringLiteral("colour")] = QColor::fromRgba(_config.removeColor.value_or(kLibraryRemoveRed)).name(QColor::HexArgb);
    } else {
      b[QStringLiteral("icon")] = QStringLiteral("close");
      b[QStringLiteral("label")] = _l10n._s(QStringLiteral("cancel"));
    }
    out << b;
  }
  return out;
}

QString LibraryOptionsDialog::focusId() const { return _ids.value(_focus); }

// Each string here must match one that show() compares against. Cancel passes an invalid QVariant,
// and an unknown id does nothing.
void LibraryOptionsDialog::press(const QString& id) {
  if (id == kOptPlay) close(QStringLiteral("play"));
  else if (id == kOptDetails) close(QStringLiteral("details"));
  else if (id == kOptRemove) close(QStringLiteral("remove"));
  else if (id == kOptCancel) close(QVariant());
}

// Only the first call counts, so a double press cannot pop twice. The pop also needs this dialog's
// route to be the current one, otherwise it would take another route off the navigator.
void LibraryOptionsDialog::close(const QVariant& value) {
  if (_closed) return;
  _closed = true;
  if (_route && _route->navigator() && _route->navigator()->currentRoute() == _route) _route->navigator()->pop(value);
}

ui::KeyResult LibraryOptionsDialog::handleKey(const ui::KeyEvent& event) {
  using ui::KeyResult;
  if (kit::swallowBackKeyUp(event) == KeyResult::Handled) return KeyResult::Handled;
  // Back is consumed in every phase but closes on the down event alone.
  if (kit::isBackKey(event)) {
    if (event.isDown()) close(QVariant());
    return KeyResult::Handled;
  }
  if (event.logical == ui::keys::ArrowUp || event.logical == ui::keys::ArrowDown) {
    // Only releases are skipped, so holding an arrow keeps moving. The clamp stops at the ends
    // without wrapping: with 4 ids, Down on 3 stays 3 and emits nothing.
    if (!event.isUp()) {
      const int next = std::clamp(_focus + (event.logical == ui::keys::ArrowDown ? 1 : -1), 0, int(_ids.size()) - 1);
      if (next != _focus) {
        _focus = next;
        emit focusIdChanged();
      }
    }
    return KeyResult::Handled;
  }
  if (kit::tvIsActivateKey(event)) {
    // Once per press: repeats and releases of a held OK never choose.
    if (event.isDown()) press(focusId());
    return KeyResult::Handled;
  }
  // The buttons form one vertical list, so sideways arrows have no target; they are consumed here
  // rather than passed on.
  if (event.logical == ui::keys::ArrowLeft || event.logical == ui::keys::ArrowRight) return KeyResult::Handled;
  return KeyResult::Ignored;
}

QCoro::Task<std::optional<LibraryOption>> LibraryOptionsDialog::show(kit::DialogHost host, Channel item,
                                                                     LibraryOptionsConfig config, AppLocalizations l10n,
                                                                     LibraryOptionsDialog** opened) {
  if (!host.navigator) co_return std::nullopt;
  auto model = std::make_unique<LibraryOptionsDialog>(std::move(item), std::move(config), std::move(l10n));
  // Taken before the model moves into the route; from then on this pointer and the one given to
  // the caller are borrowed.
  LibraryOptionsDialog* dialog = model.get();
  if (opened) *opened = dialog;
  ui::FocusNode* node = &dialog->focusNode();
  auto route = std::make_unique<kit::GuardedDialogRoute>(
      QStringLiteral("library-options"), QUrl(QStringLiteral("qrc:/widgets/library/qml/LibraryOptionsDialog.qml")),
      std::move(model), node);
  // Set before the push, because close() does not pop without it and the unique_ptr is given away
  // on the next line.
  dialog->_route = route.get();
  QCoro::Task<QVariant> pushed = host.navigator->push(std::move(route));
  dialog->requestFocus();
  // A cancel arrives as an invalid QVariant, whose string is empty, so it matches no option and
  // the result stays empty.
  const QVariant result = co_await pushed;
  const QString chosen = result.toString();
  std::optional<LibraryOption> out;
  if (chosen == QLatin1String("play")) out = LibraryOption::play;
  else if (chosen == QLatin1String("details")) out = LibraryOption::details;
  else if (chosen == QLatin1String("remove")) out = LibraryOption::remove;
  co_return out;
}

QCoro::Task<std::optional<LibraryOption>> showLibraryOptions(kit::DialogHost host, Channel item,
                                                             LibraryOptionsConfig config, AppLocalizations l10n) {
  QCoro::Task<std::optional<LibraryOption>> shown =
      LibraryOptionsDialog::show(host, std::move(item), std::move(config), std::move(l10n));
  const std::optional<LibraryOption> result = co_await shown;
  co_return result;
}

QCoro::Task<LibraryOptionsAnswer> askLibraryOptions(
    std::function<QCoro::Task<std::optional<LibraryOption>>(Channel)> port, Channel item, const char* tag) {
  LibraryOptionsAnswer answer;
  // The call to the port sits inside the try along with the await, so an exception thrown by
  // either is caught. The failed flag lets the caller tell an error from a plain cancel.
  try {
    auto asking = port(std::move(item));
    answer.choice = co_await asking;
  } catch (const std::exception& e) {
    answer.failed = true;
    platform::logLine(tag, QStringLiteral("options failed: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
  }
  co_return answer;
}

}  // namespace ombrix
