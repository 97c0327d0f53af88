/*
 * Holds the current localisation value and copies its table into the property map that QML binds
 * to, once at construction and again on each real language change.
 */
#include "l10n/localization_bridge.h"

#include "l10n/translation_tables.h"

namespace ombrix {

LocalizationBridge::LocalizationBridge(const QString& languageCode, QObject* parent)
    : QObject(parent), _l10n(AppLocalizations::forLanguageCode(languageCode)),
      _strings(new QQmlPropertyMap(this)) {
  publish();
}

void LocalizationBridge::setLanguageCode(const QString& code) {
  AppLocalizations next = AppLocalizations::forLanguageCode(code);
  // Compares the resulting instances' codes, so asking for the language already shown emits no
  // signal.
  if (next.languageCode() == _l10n.languageCode()) return;
  _l10n = next;
  // Must precede the signal, so bindings it wakes read the new texts.
  publish();
  emit languageChanged();
}

QString LocalizationBridge::fill(const QString& key, const QVariantMap& values) const {
  AppLocalizations::FillValues pairs;
  pairs.reserve(values.size());
  for (auto it = values.cbegin(); it != values.cend(); ++it) {
    pairs.append({it.key(), it.value().toString()});
  }
  return _l10n._fill(key, pairs);
}

void LocalizationBridge::publish() {
  const auto& texts = _l10n.table()->texts;
  // Tables share the English key set, so inserting overwrites every text of the previous language.
  for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
    _strings->insert(it.key(), it.value());
  }
}

}  // namespace ombrix
