#pragma once
// The process-wide content order: title and category order, Arabic series first and hiding
// Arabic content. Loaded once at start-up; setters store the value and then change it
// (listeners run). A value the store refuses (a full disk; the store tells the user) is not
// taken: the order stays what was stored. Owner-thread (UI) state.
#include <QObject>

#include <memory>

#include "platform/preferences.h"
#include "utils/channel_sort.h"

namespace ombrix {

namespace content_order_keys {
inline constexpr auto kOrder = "content_order_pref";
inline constexpr auto kArabicFirst = "content_arabic_first";
inline constexpr auto kHideArabic = "content_hide_arabic";
}  // namespace content_order_keys

class ContentOrderPref : public QObject {
  Q_OBJECT

public:
  // Carries the change signals of the observable flags.
  static ContentOrderPref& instance();

  static void load();
  // False when the store refused the value; the current one stays.
  static bool set(ChannelSortMode mode);
  static bool setHideArabic(bool value);
  static bool setSeriesArabicFirst(bool value);

  static ChannelSortMode current();
  static bool hideArabic();
  static bool seriesArabicFirst();

  // Test hooks: the store to use (null: the process-wide store) and a reset to defaults.
  static void setStoreForTests(std::shared_ptr<platform::Preferences> prefs);
  static void resetForTests();

signals:
  void currentChanged();
  void hideArabicChanged(bool value);
  void seriesArabicFirstChanged(bool value);

private:
  ContentOrderPref() = default;
};

}  // namespace ombrix
