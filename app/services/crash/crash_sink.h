#pragma once
// Where crash reports go. Every operation is asynchronous and may fail; the reporter never
// waits for recordError, log or setKey.
#include <QString>
#include <QVariant>

#include "platform/async.h"

namespace ombrix {

class CrashSink {
public:
  virtual ~CrashSink() = default;
  virtual platform::Task<void> initialize() = 0;
  virtual platform::Task<void> setCollectionEnabled(bool enabled) = 0;
  virtual platform::Task<void> recordError(QString text, QString stack, bool fatal, QString reason) = 0;
  virtual platform::Task<void> log(QString text) = 0;
  virtual platform::Task<void> setKey(QString key, QVariant value) = 0;
  virtual platform::Task<void> deleteUnsentReports() = 0;
};

}  // namespace ombrix
