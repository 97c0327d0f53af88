#include "platform/worker.h"

#include <QMetaObject>

namespace ombrix::platform::detail {

PortCore::PortCore() : _context(new QObject) {}

PortCore::~PortCore() {
  // Normally closed by its owner; if not, let the owner thread delete the context.
  if (_context) _context->deleteLater();
}

bool PortCore::post(std::function<void()> fn) {
  std::lock_guard lock(_mutex);
  if (!_context || !_open.load(std::memory_order_acquire)) return false;
  // Events posted from one thread to one receiver arrive in order; close() deletes the
  // receiver, which drops whatever is still queued.
  QMetaObject::invokeMethod(_context, std::move(fn), Qt::QueuedConnection);
  return true;
}

void PortCore::close() {
  QObject* context = nullptr;
  {
    std::lock_guard lock(_mutex);
    _open.store(false, std::memory_order_release);
    context = _context;
    _context = nullptr;
  }
  // Deleting the context drops the events still queued for it.
  delete context;
}

}  // namespace ombrix::platform::detail
