/*
 * Gives QML the phone browser's sizing rules and registers the types, singletons and input filter
 * it imports. PhoneRules keeps no state: its methods forward to the chip, panel, rail and
 * image-size functions and convert the results to types QML can read. Registration is driven by
 * the startup hook at the end, which runs while the application object is being constructed, so
 * QML loaded later finds the module.
 */
#include "widgets/phone_browser/phone_browser_qml.h"

#include <QCoreApplication>
#include <QQmlEngine>

#include "utils/device_performance.h"
#include "utils/image_cache_sizes.h"
#include "widgets/phone_browser/phone_category_panel.h"
#include "widgets/phone_browser/phone_chips.h"
#include "widgets/phone_browser/phone_notch_rail.h"
#include "widgets/phone_browser/phone_tap.h"

namespace ombrix {

double PhoneRules::chipRowHeight(double textScale) const { return phone_chips::phoneChipRowHeight(textScale); }
double PhoneRules::panelRowExtent(double textScale) const {
  return phone_category_panel::phonePanelRowExtent(textScale);
}
double PhoneRules::sheetItemExtent(double textScale) const { return phone_chips::sheetItemExtent(textScale); }
double PhoneRules::selectionBarHeight(double rowExtent) const {
  return phone_category_panel::selectionBarHeight(rowExtent);
}

// An empty optional becomes an invalid QVariant, which QML reads as undefined. Zero is a real
// offset, so callers must test for undefined, not for a falsy value.
QVariant PhoneRules::chipReveal(double offset, double edgeA, double edgeB, double minOffset, double maxOffset) const {
  const auto to = phone_chips::chipRevealOffset(offset, edgeA, edgeB, minOffset, maxOffset);
  return to ? QVariant(*to) : QVariant();
}

QVariant PhoneRules::panelReveal(int index, double rowExtent, double offset, double viewport, double minOffset,
                                 double maxOffset) const {
  const auto to = phone_category_panel::revealOffset(index, rowExtent, offset, viewport, minOffset, maxOffset);
  return to ? QVariant(*to) : QVariant();
}

QVariantList PhoneRules::railCenters(double height, double inset) const {
  QVariantList out;
  for (const double c : phone_notch_rail::phoneNotchRailCenters(height, inset)) out << c;
  return out;
}

QVariantMap PhoneRules::searchStyle(const QColor& accent) const {
  return phone_chips::phoneSearchStyle(accent).toVariant();
}

QVariantMap PhoneRules::imageSizes() const {
  return {{"posterWidth", ImageCacheSizes::posterMemWidth()},
          {"logoPx", ImageCacheSizes::logoMemPx()},
          {"smooth", ImageCacheSizes::posterFilterQuality() == PosterFilterQuality::medium},
          {"fade", DevicePerformance::tier() != DeviceTier::low}};
}

void registerPhoneBrowserQmlTypes() {
  static bool done = false;
  if (done) return;
  // Set before registering, so a direct call after the startup hook does nothing.
  done = true;
  const char* uri = kPhoneBrowserQmlModule;
  qmlRegisterType<PhoneTap>(uri, 1, 0, "PhoneTap");
  qmlRegisterType<PhoneFocusGroup>(uri, 1, 0, "PhoneFocusGroup");
  // The engine owns what this callback returns, so each engine gets its own PhoneRules.
  qmlRegisterSingletonType<PhoneRules>(uri, 1, 0, "PhoneRules",
                                       [](QQmlEngine*, QJSEngine*) -> QObject* { return new PhoneRules(); });
  qmlRegisterSingletonType<PhoneInputMode>(uri, 1, 0, "PhoneInput", [](QQmlEngine* engine, QJSEngine*) -> QObject* {
    // The instance is shared by the whole process. Without C++ ownership an engine would delete it
    // on shutdown.
    QQmlEngine::setObjectOwnership(&PhoneInputMode::instance(), QQmlEngine::CppOwnership);
    Q_UNUSED(engine);
    return &PhoneInputMode::instance();
  });
  PhoneInputMode::instance().installFilter();
}

}  // namespace ombrix

// The macro pastes the function's name into new identifiers, so it needs this unqualified wrapper.
static void registerPhoneBrowserQmlTypesAtStartup() { ombrix::registerPhoneBrowserQmlTypes(); }
Q_COREAPP_STARTUP_FUNCTION(registerPhoneBrowserQmlTypesAtStartup)
