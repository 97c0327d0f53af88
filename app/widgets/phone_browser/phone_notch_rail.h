#pragma once
// The notch rail of the phone browser's panel layout: four section buttons (live TV,
// movies, series, My Library) above and below a display cut-out, and the rule by which the
// home screen keeps waiting while the rail replaces one section page by another.
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <array>
#include <functional>
#include <optional>

#include "platform/async.h"
#include "platform/shared_result.h"

namespace ombrix::ui {
class Navigator;
class Route;
}

namespace ombrix {

enum class PhoneRailTarget { live, movies, series, library };
inline constexpr std::array<PhoneRailTarget, 4> kPhoneRailTargets{PhoneRailTarget::live, PhoneRailTarget::movies,
                                                                  PhoneRailTarget::series, PhoneRailTarget::library};

// The result a section page is popped with when the rail replaced it: the replacing page's
// route result.
struct PhoneSwitchResult {
  SharedResult<QVariant> next;
};

namespace phone_notch_rail {

// "live", "movies", "series", "library".
QString nameOf(PhoneRailTarget target);
std::optional<PhoneRailTarget> targetNamed(const QString& name);
// "phone.rail." + name: the key of a target's button.
QString keyOf(PhoneRailTarget target);

// Vertical centres of the four buttons, top to bottom, for a rail `height` high that keeps
// `inset` free at its top and bottom; the middle of the edge stays free for the cut-out.
std::array<double, 4> phoneNotchRailCenters(double height, double inset);

// Awaits the first section route and every route that replaced it through the rail; ends
// with the first result that is not a PhoneSwitchResult.
platform::Task<QVariant> followSectionSwitches(platform::Task<QVariant> route);

// Replaces the navigator's top route (a section page) by the route `pushNext` pushes: the
// old one pops with a PhoneSwitchResult that carries the new route's result. `pushNext`
// runs after the pop and may push nothing (its task then ends at once).
void replaceSectionRoute(ui::Navigator& navigator, const std::function<platform::Task<QVariant>()>& pushNext);

// For a screen built later (ScreenContext::place): once ready it replaces the top section
// page, which stays until then, so home neither shows through nor stops waiting early.
std::function<void(const std::function<ui::Route*()>&)> placeOverSection(ui::Navigator& navigator);

}  // namespace phone_notch_rail
}  // namespace ombrix

Q_DECLARE_METATYPE(ombrix::PhoneSwitchResult)
