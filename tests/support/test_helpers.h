#pragma once
// Small helpers shared by several test folders.
#include <QHash>
#include <QString>
#include <sys/stat.h>

#include "platform/preferences.h"

namespace ombrix::testing {

inline QString u16(const char16_t* s) { return QString::fromUtf16(s); }

// Permission bits of a file or directory, -1 when it does not exist.
inline int fileMode(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return int(st.st_mode & 0777);
}

// A real preferences file that counts the reads and writes of each key.
class CountingPrefs final : public platform::Preferences {
public:
  explicit CountingPrefs(const QString& path) : _inner(path) {}
  std::optional<platform::PrefValue> value(const QString& key) const override {
    ++reads[key];
    return _inner.value(key);
  }
  bool setValue(const QString& key, const platform::PrefValue& v) override {
    ++writes[key];
    return _inner.setValue(key, v);
  }
  bool remove(const QString& key) override {
    ++writes[key];
    return _inner.remove(key);
  }
  bool contains(const QString& key) const override { return _inner.contains(key); }
  QStringList keys() const override { return _inner.keys(); }
  bool clear() override { return _inner.clear(); }

  int writesOf(const char* key) const { return writes.value(QString::fromLatin1(key)); }
  int readsOf(const char* key) const { return reads.value(QString::fromLatin1(key)); }
  int totalWrites() const {
    int n = 0;
    for (int w : writes) n += w;
    return n;
  }
  std::optional<QString> text(const char* key) const { return _inner.getString(QString::fromLatin1(key)); }
  void put(const char* key, const char* json) { _inner.setString(QString::fromLatin1(key), QString::fromUtf8(json)); }

  mutable QHash<QString, int> reads;
  QHash<QString, int> writes;

private:
  platform::SqlitePreferences _inner;
};

}  // namespace ombrix::testing
