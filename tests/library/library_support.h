#pragma once
// Shared by the library tests: items, the loop pumped with the harness's fake clock, a gate a
// fake port can wait on; the dialog host and the render of views come from support/.
#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

#include "models/channel.h"
#include "platform/async.h"
#include "platform/async_event.h"
#include "support/screen_render.h"
#include "ui/engine/view_harness.h"

namespace ombrix::libtest {

inline Channel item(const QString& name, const QString& type, const QString& url, const QString& id = {},
                    std::optional<QString> logo = std::nullopt, std::optional<QString> group = std::nullopt) {
  ChannelFields f;
  f.id = id.isEmpty() ? url : id;
  f.name = name;
  f.streamUrl = url;
  f.type = type;
  f.logoUrl = std::move(logo);
  f.groupTitle = std::move(group);
  return Channel(std::move(f));
}

template <class Pred>
bool pump(ui::ViewHarness& h, Pred pred, int rounds = 4000) {
  return screen_render::pumpWithClock(h, pred, rounds, 1, 16, 200);
}

// Runs posted events without moving the fake clock.
inline void settle(int rounds = 20) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A port's answer that the test releases.
struct Gate {
  std::shared_ptr<AsyncEvent> event = std::make_shared<AsyncEvent>();
  platform::Task<void> wait() {
    auto e = event;
    co_await e->wait();
  }
  void open() { event->set(); }
};

using screen_render::dialogHostOf;
using screen_render::renderViews;

}  // namespace ombrix::libtest
