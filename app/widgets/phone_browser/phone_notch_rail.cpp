/*
 * Works out where the rail's buttons sit and keeps one waiting task going while section pages
 * replace each other. replaceSectionRoute pops the old page with a PhoneSwitchResult that holds
 * the new page's future result, and followSectionSwitches unwraps such results until an ordinary
 * one comes. A shared slot links the two, because the popped result must exist before the new
 * route does.
 */
#include "widgets/phone_browser/phone_notch_rail.h"

#include <algorithm>
#include <memory>

#include "ui/engine/navigator.h"
#include "ui/engine/result_slot.h"

#include <QPointer>

namespace ombrix::phone_notch_rail {

namespace {

platform::Task<QVariant> phoneRailAwait(std::shared_ptr<ui::ResultSlot<QVariant>> slot) {
  ui::ResultSlot<QVariant>::Awaiter waiting(slot);
  QVariant value = co_await waiting;
  co_return value;
}

// A route that throws still completes the slot, with an empty value; without the catch its waiters
// could wait forever.
platform::Task<void> phoneRailForward(platform::Task<QVariant> route, std::shared_ptr<ui::ResultSlot<QVariant>> slot) {
  QVariant value;
  try {
    value = co_await route;
  } catch (...) {
  }
  slot->complete(value);
}

// Ends (with no result) once the route is gone; at once without one.
platform::Task<QVariant> phoneRailUntilGone(QPointer<ui::Navigator> navigator, QPointer<ui::Route> route) {
  if (!route || !navigator) co_return QVariant();
  auto slot = std::make_shared<ui::ResultSlot<QVariant>>();
  QObject::connect(route.data(), &QObject::destroyed, navigator.data(), [slot] { slot->complete(QVariant()); });
  ui::ResultSlot<QVariant>::Awaiter waiting(slot);
  QVariant gone = co_await waiting;
  co_return gone;
}

}  // namespace

QString nameOf(PhoneRailTarget target) {
  switch (target) {
    case PhoneRailTarget::live: return QStringLiteral("live");
    case PhoneRailTarget::movies: return QStringLiteral("movies");
    case PhoneRailTarget::series: return QStringLiteral("series");
    case PhoneRailTarget::library: return QStringLiteral("library");
  }
  return {};
}

std::optional<PhoneRailTarget> targetNamed(const QString& name) {
  for (const PhoneRailTarget t : kPhoneRailTargets)
    if (nameOf(t) == name) return t;
  return std::nullopt;
}

QString keyOf(PhoneRailTarget target) { return QStringLiteral("phone.rail.") + nameOf(target); }

// The free gap on each side of the middle is what a half has left beyond 96, at most 72, so it
// shrinks before the buttons lose room. For h 400 and m 20 the gap is 72, each half has 108, the
// step is 54 and the centres are 47, 101, 299 and 353.
std::array<double, 4> phoneNotchRailCenters(double h, double m) {
  const double c = h / 2;
  const double gap = std::clamp(c - 96 - m, 0.0, 72.0);
  const double a = std::max(c - gap - m, 0.0);
  const double stepA = std::clamp(a / 2, 40.0, 56.0);
  const double b = std::max(h - m - (c + gap), 0.0);
  const double stepB = std::clamp(b / 2, 40.0, 56.0);
  return {m + a / 2 - stepA / 2, m + a / 2 + stepA / 2, c + gap + b / 2 - stepB / 2, c + gap + b / 2 + stepB / 2};
}

platform::Task<QVariant> followSectionSwitches(platform::Task<QVariant> route) {
  QVariant result = co_await route;
  while (result.metaType() == QMetaType::fromType<PhoneSwitchResult>()) {
    const PhoneSwitchResult sw = result.value<PhoneSwitchResult>();
    // A switch with nothing to follow ends the wait with an empty result.
    if (sw.next.isNull()) co_return QVariant();
    platform::Task<QVariant> next = sw.next.get();
    result = co_await next;
  }
  co_return result;
}

void replaceSectionRoute(ui::Navigator& navigator, const std::function<platform::Task<QVariant>()>& pushNext) {
  auto slot = std::make_shared<ui::ResultSlot<QVariant>>();
  // The order matters: the pop needs a result to carry, and pushNext must run after the pop, or
  // the pop would take the new route.
  const SharedResult<QVariant> next = SharedResult<QVariant>::start(phoneRailAwait(slot));
  navigator.pop(QVariant::fromValue(PhoneSwitchResult{next}));
  platform::Task<QVariant> pushed = pushNext();
  auto forwarding = phoneRailForward(std::move(pushed), slot);  // ends with the new route
  Q_UNUSED(forwarding)
}

std::function<void(const std::function<ui::Route*()>&)> placeOverSection(ui::Navigator& navigator) {
  const QPointer<ui::Navigator> nav(&navigator);
  return [nav](const std::function<ui::Route*()>& push) {
    // The screen may become ready after the navigator is gone; then nothing is pushed.
    if (!nav) return;
    replaceSectionRoute(*nav, [nav, push]() -> platform::Task<QVariant> {
      ui::Route* route = push ? push() : nullptr;
      return phoneRailUntilGone(nav, route);
    });
  };
}

}  // namespace ombrix::phone_notch_rail
