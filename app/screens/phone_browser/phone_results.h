#pragma once
// The master-search results of the movies and series pages: nothing while the first page
// loads, "Preparing search…" while the search is not ready, "No results", or one row per hit
// held (thumbnail, title, year · qualifier · category, a go-to-category button). Scrolling to
// within 600 px of the end asks for exactly one further page at a time.
// PhoneResults.qml draws it.
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <functional>

#include "l10n/app_localizations.h"
#include "models/channel.h"
#include "services/search/master_search_controller.h"
#include "widgets/phone_browser/phone_tap.h"

namespace ombrix {

struct PhoneResultsPorts {
  std::function<AppLocalizations()> l10n;
  // Opens a hit's item (the content's open, no zap list).
  std::function<void(const Channel&)> open;
  // Goes to a hit's category by its stored name (the page clears the field first).
  std::function<void(const QString& category)> goToCategory;
};

class PhoneResults : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString state READ state NOTIFY changed)
  Q_PROPERTY(QString hint READ hint NOTIFY changed)
  Q_PROPERTY(int count READ count NOTIFY changed)
  Q_PROPERTY(int revision READ revision NOTIFY changed)
  Q_PROPERTY(double rowHeight READ rowHeight NOTIFY rowHeightChanged)
  Q_PROPERTY(QString goToLabel READ goToLabel NOTIFY changed)
  Q_PROPERTY(ombrix::PhoneFocusGroup* group READ group CONSTANT)

public:
  static constexpr double kLoadMoreWithinPx = 600;

  PhoneResults(MasterSearchController& master, PhoneResultsPorts ports, QObject* parent = nullptr);

  // "none", "hint" or "list".
  QString state() const { return _state; }
  QString hint() const { return _hint; }
  int count() const { return _count; }
  int revision() const { return _revision; }
  double rowHeight() const { return _rowHeight; }
  QString goToLabel() const;
  PhoneFocusGroup* group() { return &_group; }

  Q_INVOKABLE void setTextScale(double textScale);
  void refresh();

  // {title, caption, thumb, initial}
  Q_INVOKABLE QVariantMap row(int index) const;
  Q_INVOKABLE void open(int index);
  Q_INVOKABLE void goToCategory(int index);
  // The results list scrolled; `remainingBelow` is the content height below the visible part.
  Q_INVOKABLE void scrolled(double remainingBelow);

signals:
  void changed();
  void rowHeightChanged();

private:
  AppLocalizations l10n() const;

  QPointer<MasterSearchController> _master;
  PhoneResultsPorts _ports;
  QString _state = QStringLiteral("none");
  QString _hint;
  int _count = 0;
  int _revision = 0;
  double _rowHeight = 92;
  PhoneFocusGroup _group;
};

}  // namespace ombrix
