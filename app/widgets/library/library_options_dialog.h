#pragma once
// The item options dialog of My Library, the continue-watching screen and the catalog
// browsers: the item's name under an icon badge, then Play, (Details,) Remove and Cancel.
// Focus starts on Cancel and OK acts on a key-down only, so the OK held to open the dialog
// cannot pick an option; Back or Escape closes it with no answer and its key-up stays here.
// LibraryOptionsDialog.qml draws it.
#include <QColor>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>

#include "l10n/app_localizations.h"
#include "models/channel.h"
#include "services/fav/library_policy.h"
#include "ui/engine/view_model.h"
#include "ui/kit/guarded_dialog_route.h"
#include "ui/kit/tovra_tokens.h"

namespace ombrix {

struct LibraryOptionsConfig {
  QString headerIcon = QStringLiteral("favorite");
  kit::TovraTone headerTone = kit::TovraTone::danger;
  std::optional<QRgb> removeColor;
  QString removeIcon = QStringLiteral("delete_outline");
  std::optional<QString> removeLabel;
  bool showDetails = false;
};

inline constexpr QRgb kLibraryRemoveRed = 0xFFFF3B3B;

class LibraryOptionsDialog : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString subtitle READ subtitle CONSTANT)
  Q_PROPERTY(QString headerIcon READ headerIcon CONSTANT)
  Q_PROPERTY(QString headerTone READ headerTone CONSTANT)
  Q_PROPERTY(QVariantList buttons READ buttons CONSTANT)
  Q_PROPERTY(QString focusId READ focusId NOTIFY focusIdChanged)

public:
  LibraryOptionsDialog(Channel item, LibraryOptionsConfig config, AppLocalizations l10n);
  ~LibraryOptionsDialog() override;

  // Pushes the dialog on the host's navigator; the chosen option, none when dismissed.
  static QCoro::Task<std::optional<LibraryOption>> show(kit::DialogHost host, Channel item, LibraryOptionsConfig config,
                                                        AppLocalizations l10n, LibraryOptionsDialog** opened = nullptr);

  QString title() const { return _title; }
  QString subtitle() const { return _l10n._s(QStringLiteral("libraryOptions")); }
  QString headerIcon() const { return _config.headerIcon; }
  QString headerTone() const { return kit::tovraToneName(_config.headerTone); }
  // Each: "id" (the component key, "library-opt-play" …), "icon", "label", "colour" ("" default).
  QVariantList buttons() const;
  QStringList buttonIds() const;
  QString focusId() const;
  // Touch or click on a button ("library-opt-…").
  Q_INVOKABLE void press(const QString& id);

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;

signals:
  void focusIdChanged();

private:
  void close(const QVariant& value);

  Channel _item;
  LibraryOptionsConfig _config;
  AppLocalizations _l10n;
  QString _title;
  QStringList _ids;
  int _focus = 0;
  bool _closed = false;
  QPointer<ui::Route> _route;
};

// The options dialog as screens call it.
QCoro::Task<std::optional<LibraryOption>> showLibraryOptions(kit::DialogHost host, Channel item,
                                                             LibraryOptionsConfig config, AppLocalizations l10n);

// How a screen asked its options port: the choice (none when dismissed), or that the dialog
// failed; a failure is logged under `tag` and never escapes, so the screen stays usable.
struct LibraryOptionsAnswer {
  bool failed = false;
  std::optional<LibraryOption> choice;
};
QCoro::Task<LibraryOptionsAnswer> askLibraryOptions(
    std::function<QCoro::Task<std::optional<LibraryOption>>(Channel)> port, Channel item, const char* tag);

}  // namespace ombrix
