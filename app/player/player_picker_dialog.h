#pragma once
// The player's choice dialogs (audio and subtitles, quality): a titled list of rows over a
// dimmed backdrop, pushed as a kit dialog route on the player's navigator. Up and Down move
// through the rows (repeats too), OK picks on its press, Back closes without a choice.
// PlayerPickerDialog.qml draws it.
#include <QPointer>
#include <QVariantList>
#include <qcoro/qcorotask.h>

#include "ui/engine/view_model.h"

namespace ombrix::ui {
class Navigator;
class Route;
}  // namespace ombrix::ui

namespace ombrix::player {

struct PickerRow {
  QString section;  // "audio", "subtitles", "quality"
  QString header;   // shown above the row when it opens a section ("" otherwise)
  QString label;
  QString hint;
  QString type;  // "audio", "sub", "quality"
  QString id;
  bool selected = false;
};

class PlayerPickerDialog : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QVariantList rows READ rowValues CONSTANT)
  Q_PROPERTY(int focusIndex READ focusIndex NOTIFY focusIndexChanged)

public:
  PlayerPickerDialog(QString title, QList<PickerRow> rows, int focus);

  // Pushes the dialog; completes with the chosen row, or -1 when it closed without one.
  static QCoro::Task<int> show(ui::Navigator* navigator, QString title, QList<PickerRow> rows, int focus,
                               QPointer<PlayerPickerDialog>* opened = nullptr);

  QString title() const { return _title; }
  const QList<PickerRow>& rows() const { return _rows; }
  QVariantList rowValues() const;
  int focusIndex() const { return _focus; }

  Q_INVOKABLE void choose(int row);
  Q_INVOKABLE void dismiss();

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;

signals:
  void focusIndexChanged();

private:
  void close(int value);

  QString _title;
  QList<PickerRow> _rows;
  int _focus = 0;
  bool _closed = false;
  QPointer<ui::Route> _route;
};

}  // namespace ombrix::player
