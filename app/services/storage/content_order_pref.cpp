/*
 * Keeps three list-order settings in memory and in the preferences store, and signals when one
 * changes. The getters read the memory copy, so load() has to run before they reflect what was
 * stored. The setters write to the store first and touch memory only if that worked, so a failed
 * write returns false and changes nothing else.
 */
#include "services/storage/content_order_pref.h"

namespace ombrix {

using platform::Preferences;
namespace ck = content_order_keys;

namespace {
ChannelSortMode gCurrent = ChannelSortMode::providerDefault;
bool gHideArabic = false;
bool gArabicFirst = false;
std::shared_ptr<Preferences> gStore;

Preferences& store() { return gStore ? *gStore : Preferences::instance(); }

// An exception from the store becomes false, so the setters have a single failure path.
bool stored(const QString& key, const platform::PrefValue& value) {
  try {
    return store().setValue(key, value);
  } catch (...) {
    return false;
  }
}
}  // namespace

ContentOrderPref& ContentOrderPref::instance() {
  static ContentOrderPref* pref = new ContentOrderPref();  // lives until exit
  return *pref;
}

void ContentOrderPref::load() {
  ChannelSortMode mode = ChannelSortMode::providerDefault;
  bool arabicFirst = false;
  bool hide = false;
  try {
    // A missing or unknown text leaves the provider's order in place.
    const QString order = store().getString(QString::fromLatin1(ck::kOrder)).value_or(QString());
    if (order == u"az") mode = ChannelSortMode::az;
    if (order == u"za") mode = ChannelSortMode::za;
    arabicFirst = store().getBool(QString::fromLatin1(ck::kArabicFirst)).value_or(false);
    hide = store().getBool(QString::fromLatin1(ck::kHideArabic)).value_or(false);
  } catch (...) {
    // A throw part way may leave some values read and others not, so all three fall back together.
    mode = ChannelSortMode::providerDefault;
    arabicFirst = hide = false;
  }
  const bool modeChanged = mode != gCurrent;
  // Assigned before the signal, so a slot that calls current() gets the new mode. The two flags
  // below follow one at a time, each with its own signal.
  gCurrent = mode;
  if (modeChanged) emit instance().currentChanged();
  if (arabicFirst != gArabicFirst) {
    gArabicFirst = arabicFirst;
    emit instance().seriesArabicFirstChanged(arabicFirst);
  }
  if (hide != gHideArabic) {
    gHideArabic = hide;
    emit instance().hideArabicChanged(hide);
  }
}

bool ContentOrderPref::set(ChannelSortMode mode) {
  // Any mode other than az or za is stored as "default", which load() reads back as the provider's
  // order.
  if (mode != ChannelSortMode::az && mode != ChannelSortMode::za) mode = ChannelSortMode::providerDefault;
  const char* text = mode == ChannelSortMode::az ? "az" : mode == ChannelSortMode::za ? "za" : "default";
  if (!stored(QString::fromLatin1(ck::kOrder), QString::fromLatin1(text))) return false;
  // Setting the same mode again still writes to the store, but sends no signal.
  if (mode != gCurrent) {
    gCurrent = mode;
    emit instance().currentChanged();
  }
  return true;
}

bool ContentOrderPref::setHideArabic(bool value) {
  if (!stored(QString::fromLatin1(ck::kHideArabic), value)) return false;
  if (value != gHideArabic) {
    gHideArabic = value;
    emit instance().hideArabicChanged(value);
  }
  return true;
}

bool ContentOrderPref::setSeriesArabicFirst(bool value) {
  if (!stored(QString::fromLatin1(ck::kArabicFirst), value)) return false;
  if (value != gArabicFirst) {
    gArabicFirst = value;
    emit instance().seriesArabicFirstChanged(value);
  }
  return true;
}

ChannelSortMode ContentOrderPref::current() { return gCurrent; }
bool ContentOrderPref::hideArabic() { return gHideArabic; }
bool ContentOrderPref::seriesArabicFirst() { return gArabicFirst; }

void ContentOrderPref::setStoreForTests(std::shared_ptr<Preferences> prefs) { gStore = std::move(prefs); }

// Resets memory without signals; the stored values and the store set for tests stay as they are.
void ContentOrderPref::resetForTests() {
  gCurrent = ChannelSortMode::providerDefault;
  gHideArabic = false;
  gArabicFirst = false;
}

}  // namespace ombrix
