#pragma once
// The localisations as QML sees them: `strings.<key>` bindings that update when the language
// changes, plus text()/fill() for keys chosen at run time. A binding that calls text() must
// also read languageCode to be re-evaluated: `(l10n.languageCode, l10n.text(key))`.
// Lives on the UI thread.
#include "l10n/app_localizations.h"

#include <QObject>
#include <QQmlPropertyMap>
#include <QStringList>
#include <QVariantMap>

namespace ombrix {

class LocalizationBridge : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString languageCode READ languageCode NOTIFY languageChanged)
  Q_PROPERTY(bool rtl READ isRtl NOTIFY languageChanged)
  Q_PROPERTY(Qt::LayoutDirection layoutDirection READ layoutDirection NOTIFY languageChanged)
  Q_PROPERTY(QQmlPropertyMap* strings READ strings CONSTANT)
  Q_PROPERTY(QStringList supportedLanguageCodes READ supportedLanguageCodes CONSTANT)

public:
  explicit LocalizationBridge(const QString& languageCode = QStringLiteral("en"),
                              QObject* parent = nullptr);

  const AppLocalizations& localizations() const { return _l10n; }
  QString languageCode() const { return _l10n.languageCode(); }
  bool isRtl() const { return _l10n.isRtl(); }
  Qt::LayoutDirection layoutDirection() const { return _l10n.layoutDirection(); }
  QQmlPropertyMap* strings() const { return _strings; }
  QStringList supportedLanguageCodes() const { return AppLocalizations::supportedLanguageCodes(); }

  // Switches every text to another language ("no" counts as "nb"; unknown codes give English).
  void setLanguageCode(const QString& code);

  Q_INVOKABLE QString text(const QString& key) const { return _l10n._s(key); }
  // Fills "{name}" placeholders from a map (replaced in the map's key order).
  Q_INVOKABLE QString fill(const QString& key, const QVariantMap& values) const;
  Q_INVOKABLE QString nativeLanguageLabel(const QString& code) const {
    return AppLocalizations::nativeLanguageLabel(code);
  }

signals:
  void languageChanged();

private:
  void publish();

  AppLocalizations _l10n;
  QQmlPropertyMap* _strings;
};

}  // namespace ombrix
