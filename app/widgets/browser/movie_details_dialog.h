#pragma once
// The movie details dialog (TV and phone browsers): poster, display title and what the
// provider reports about the movie, with Play and Cancel. The lookup starts when the dialog
// is made and is not cancelled by closing it (its answer still fills the service's cache).
// MovieDetailsDialog.qml draws it.
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

#include "l10n/app_localizations.h"
#include "models/channel.h"
#include "platform/async.h"
#include "ui/engine/view_model.h"
#include "ui/kit/guarded_dialog_route.h"
#include "widgets/browser/movie_details.h"

namespace ombrix::kit {
class GlowFocusCardModel;
class RepeatInertFocus;
}  // namespace ombrix::kit

namespace ombrix {

class MovieDetailsDialog : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString posterSource READ posterSource CONSTANT)
  Q_PROPERTY(bool loading READ loading NOTIFY contentChanged)
  Q_PROPERTY(bool hasBody READ hasBody NOTIFY contentChanged)
  Q_PROPERTY(QString facts READ facts NOTIFY contentChanged)
  Q_PROPERTY(QString genre READ genre NOTIFY contentChanged)
  Q_PROPERTY(QString plot READ plot NOTIFY contentChanged)
  Q_PROPERTY(QString castLine READ castLine NOTIFY contentChanged)
  Q_PROPERTY(QString directorLine READ directorLine NOTIFY contentChanged)
  Q_PROPERTY(QString statusText READ statusText NOTIFY contentChanged)
  Q_PROPERTY(QString playLabel READ playLabel CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  Q_PROPERTY(QObject* playButton READ playButton CONSTANT)
  Q_PROPERTY(QObject* cancelButton READ cancelButton CONSTANT)
  Q_PROPERTY(QString focusId READ focusId NOTIFY focusIdChanged)

public:
  MovieDetailsDialog(Channel movie, std::optional<VodCreds> creds, AppLocalizations strings);
  ~MovieDetailsDialog() override;

  // Pushes the dialog; true only when Play closed it.
  static QCoro::Task<bool> show(kit::DialogHost host, Channel movie, std::optional<VodCreds> creds,
                                AppLocalizations strings, MovieDetailsDialog** opened = nullptr);

  QString title() const { return _title; }
  QString posterSource() const;
  bool loading() const { return _loading; }
  bool hasBody() const { return _details.has_value(); }
  QString facts() const;
  QString genre() const { return _details ? _details->genre : QString(); }
  QString plot() const { return _details ? _details->plot : QString(); }
  QString castLine() const;
  QString directorLine() const;
  // "movieDetailsLoading" while the lookup runs, "movieDetailsNone" without details, else "".
  QString statusText() const;
  QString playLabel() const { return _strings._s(QStringLiteral("playWord")); }
  QString cancelLabel() const { return _strings._s(QStringLiteral("cancel")); }
  QObject* playButton() const;
  QObject* cancelButton() const;
  QString focusId() const;

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;
  Q_INVOKABLE void press(bool play);

signals:
  void contentChanged();
  void focusIdChanged();

private:
  static platform::Task<void> runLookup(QPointer<MovieDetailsDialog> self, Channel movie,
                                        std::optional<VodCreds> creds);
  void close(bool value);

  Channel _movie;
  AppLocalizations _strings;
  QString _title;
  bool _loading = true;
  std::optional<VodDetails> _details;
  bool _closed = false;
  QPointer<ui::Route> _route;
  std::unique_ptr<kit::RepeatInertFocus> _playFocus;
  std::unique_ptr<kit::RepeatInertFocus> _cancelFocus;
  std::unique_ptr<kit::GlowFocusCardModel> _play;
  std::unique_ptr<kit::GlowFocusCardModel> _cancel;
};

// The browsers' entry: the movie as a movie item, the account's login; true for Play.
QCoro::Task<bool> showMovieDetails(kit::DialogHost host, std::optional<VodCreds> creds, Channel movie,
                                   AppLocalizations strings);

}  // namespace ombrix
