#pragma once
// After an awaited action (playback that ran while OK was still held, a dialog closed with
// OK), the caller may need to swallow the key-up of that OK so it does not start the item
// again: awaitSwallowingReturnTail tells it whether the key is still down.
#include "ui/engine/focus.h"

#include <QPointer>
#include <exception>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <type_traits>

namespace ombrix::kit {

// Any held logical key is an activation key (positions are not consulted here).
bool activationKeyIsDown(const ui::PressedKeys& pressed);

// Awaits `action()`; afterwards, whether it completed or failed, calls `onStillDown()` once
// when an activation key is down. A failure then passes on unchanged.
template <typename T>
QCoro::Task<T> awaitSwallowingReturnTail(QPointer<ui::FocusManager> focus, std::function<QCoro::Task<T>()> action,
                                         std::function<void()> onStillDown) {
  std::exception_ptr failure;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  try {
    QCoro::Task<T> task = action();
    if constexpr (std::is_void_v<T>) {
      co_await task;
      result.emplace(true);
    } else {
      T value = co_await task;
      result.emplace(std::move(value));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (focus && activationKeyIsDown(focus->pressedKeys()) && onStillDown) onStillDown();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) co_return std::move(*result);
}

}  // namespace ombrix::kit
