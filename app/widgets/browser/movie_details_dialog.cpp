/*
 * Runs the dialog that shows a movie's details and asks whether to play it. show() builds the
 * model, hands it to a route and waits for the route's result, while the constructor starts the
 * details lookup on its own, so the buttons work before the provider answers. When the lookup
 * ends, _loading and _details change together and contentChanged tells the view to read its texts
 * again. Button presses and the back key both end in close(), which pops the route with true for
 * play and false otherwise.
 */
#include "widgets/browser/movie_details_dialog.h"

#include <QUrl>

#include "ui/engine/navigator.h"
#include "ui/images/cached_image_provider.h"
#include "ui/kit/glow_focus_card.h"
#include "ui/kit/repeat_inert_focus.h"
#include "utils/display_title.h"
#include "utils/text_sanitizer.h"

namespace ombrix {

MovieDetailsDialog::MovieDetailsDialog(Channel movie, std::optional<VodCreds> creds, AppLocalizations strings)
    : ui::ViewModel(QStringLiteral("movie-details"), nullptr, /*isScope=*/true),
      _movie(std::move(movie)),
      _strings(std::move(strings)),
      _playFocus(std::make_unique<kit::RepeatInertFocus>()),
      _cancelFocus(std::make_unique<kit::RepeatInertFocus>()),
      _play(std::make_unique<kit::GlowFocusCardModel>(_playFocus.get())),
      _cancel(std::make_unique<kit::GlowFocusCardModel>(_cancelFocus.get())) {
  _title = DisplayTitle::of(TextSanitizer::clean(_movie.name()), _movie.type()).lineWithYear();
  // Both buttons hang below the dialog's own focus node, the one show() passes to the route.
  _playFocus->attachTo(focusNode());
  _cancelFocus->attachTo(focusNode());
  connect(_play.get(), &kit::GlowFocusCardModel::activated, this, [this] { press(true); });
  connect(_cancel.get(), &kit::GlowFocusCardModel::activated, this, [this] { press(false); });
  connect(_playFocus.get(), &kit::TvFocusable::focusedChanged, this, &MovieDetailsDialog::focusIdChanged);
  connect(_cancelFocus.get(), &kit::TvFocusable::focusedChanged, this, &MovieDetailsDialog::focusIdChanged);
  // Started last, when title, focus nodes and connections are in place. It gets a QPointer, since
  // the dialog may be closed before the answer comes.
  auto looking = runLookup(QPointer<MovieDetailsDialog>(this), _movie, std::move(creds));
  Q_UNUSED(looking);
}

MovieDetailsDialog::~MovieDetailsDialog() = default;

// Static, so that nothing reaches the dialog through a hidden this during the wait; the movie and
// the login are its own copies.
platform::Task<void> MovieDetailsDialog::runLookup(QPointer<MovieDetailsDialog> self, Channel movie,
                                                   std::optional<VodCreds> creds) {
  auto lookup = VodDetailsService::instance().lookup(std::move(movie), std::move(creds));
  std::optional<VodDetails> details = co_await lookup;
  // The dialog may have been destroyed while waiting, so this test must come before the first use
  // of a member.
  if (!self) co_return;
  self->_loading = false;
  // After a miss _details stays unset, which statusText() reports as no details found.
  if (details && !details->isEmpty()) self->_details = std::move(details);
  emit self->contentChanged();
}

QString MovieDetailsDialog::posterSource() const {
  const QString logo = _movie.logoUrl().value_or(QString());
  if (logo.trimmed().isEmpty()) return {};
  return ui::CachedImageProvider::sourceFor(QStringLiteral("movie"), logo);
}

QString MovieDetailsDialog::facts() const {
  // Nothing is shown before details arrive, not even a year known from the title. A full line
  // reads "1995  ·  1h 52m  ·  ★ 7.4".
  if (!_details) return {};
  QStringList parts;
  QString year = _details->year;
  // The provider's year wins; the one in the title's parentheses fills in when it is missing.
  if (year.isEmpty()) year = vodYearFromTitle(TextSanitizer::clean(_movie.name()));
  if (!year.isEmpty()) parts << year;
  if (!_details->runtime.isEmpty()) parts << _details->runtime;
  if (!_details->rating.isEmpty()) parts << QStringLiteral("★ ") + _details->rating;
  return parts.join(QStringLiteral("  ·  "));
}

QString MovieDetailsDialog::castLine() const {
  if (!_details || _details->cast.isEmpty()) return {};
  return _strings._s(QStringLiteral("movieCast")) + QStringLiteral(": ") + _details->cast;
}

QString MovieDetailsDialog::directorLine() const {
  if (!_details || _details->director.isEmpty()) return {};
  return _strings._s(QStringLiteral("movieDirector")) + QStringLiteral(": ") + _details->director;
}

QString MovieDetailsDialog::statusText() const {
  // Loading is tested first, because _details is unset both during the lookup and after a miss.
  // The text is empty once details are there.
  if (_loading) return _strings._s(QStringLiteral("movieDetailsLoading"));
  if (!_details) return _strings._s(QStringLiteral("movieDetailsNone"));
  return {};
}

QObject* MovieDetailsDialog::playButton() const { return _play.get(); }
QObject* MovieDetailsDialog::cancelButton() const { return _cancel.get(); }

QString MovieDetailsDialog::focusId() const {
  if (_playFocus->focused()) return QStringLiteral("movie-details-play");
  if (_cancelFocus->focused()) return QStringLiteral("movie-details-close");
  return {};
}

void MovieDetailsDialog::press(bool play) { close(play); }

void MovieDetailsDialog::close(bool value) {
  // A second press or a back key after the choice does nothing, so the first answer stands.
  if (_closed) return;
  _closed = true;
  // Popped only while it is the current route; otherwise the pop would close whatever lies on top
  // and hand it this result.
  if (_route && _route->navigator() && _route->navigator()->currentRoute() == _route) _route->navigator()->pop(value);
}

ui::KeyResult MovieDetailsDialog::handleKey(const ui::KeyEvent& event) {
  using ui::KeyResult;
  // Runs before the general back test, so a release it handles does not get that far; closing
  // happens on the press.
  if (kit::swallowBackKeyUp(event) == KeyResult::Handled) return KeyResult::Handled;
  if (kit::isBackKey(event)) {
    if (event.isDown()) {
      close(false);
      return KeyResult::Handled;
    }
    return KeyResult::Ignored;
  }
  // Play above Cancel: Up and Down walk the two buttons.
  if (event.logical == ui::keys::ArrowUp || event.logical == ui::keys::ArrowDown) {
    // Up goes to Play and Down to Cancel whichever has the focus, so there is no wrapping. The
    // release is reported as handled too, but moves nothing.
    if (!event.isUp()) (event.logical == ui::keys::ArrowUp ? _playFocus : _cancelFocus)->requestFocus();
    return KeyResult::Handled;
  }
  return KeyResult::Ignored;
}

QCoro::Task<bool> MovieDetailsDialog::show(kit::DialogHost host, Channel movie, std::optional<VodCreds> creds,
                                           AppLocalizations strings, MovieDetailsDialog** opened) {
  // Without a navigator nothing can be shown, and the answer is the same as for Cancel.
  if (!host.navigator) co_return false;
  auto model = std::make_unique<MovieDetailsDialog>(std::move(movie), std::move(creds), std::move(strings));
  // Plain pointers to the model and the route are taken before ownership moves to the route and
  // then to the navigator.
  MovieDetailsDialog* dialog = model.get();
  if (opened) *opened = dialog;
  ui::FocusNode* node = &dialog->focusNode();
  auto route = std::make_unique<kit::GuardedDialogRoute>(
      QStringLiteral("movie-details"), QUrl(QStringLiteral("qrc:/widgets/browser/qml/MovieDetailsDialog.qml")),
      std::move(model), node);
  dialog->_route = route.get();
  // The push is begun here but awaited further down, so the first focus can be set while the
  // dialog is open.
  QCoro::Task<QVariant> pushed = host.navigator->push(std::move(route));
  // Cancel takes the first focus, so a held OK cannot start the movie.
  dialog->_cancelFocus->requestFocus();
  const QVariant result = co_await pushed;
  // Only a real boolean true means play; a route that ends without a value counts as Cancel. The
  // dialog may be gone by now, so just the result is read.
  co_return result.isValid() && result.typeId() == QMetaType::Bool && result.toBool();
}

QCoro::Task<bool> showMovieDetails(kit::DialogHost host, std::optional<VodCreds> creds, Channel movie,
                                   AppLocalizations strings) {
  ChannelFields f = movie.fields();
  // The type is set on a copy of the fields, so the title is parsed as a movie's whatever type the
  // channel carried.
  f.type = QStringLiteral("movie");
  QCoro::Task<bool> shown = MovieDetailsDialog::show(host, Channel(f), std::move(creds), std::move(strings));
  const bool play = co_await shown;
  co_return play;
}

}  // namespace ombrix
