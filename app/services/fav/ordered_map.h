#pragma once
// A map that remembers insertion order (oldest first) with constant-time lookup, removal
// and append; the bounded favourite maps evict from the front.
#include <QHash>
#include <QString>
#include <list>
#include <utility>

namespace ombrix {

template <typename V>
class OrderedMap {
public:
  using Entry = std::pair<QString, V>;

  bool contains(const QString& key) const { return _index.contains(key); }
  const V* find(const QString& key) const {
    const auto it = _index.constFind(key);
    return it == _index.constEnd() ? nullptr : &(*it)->second;
  }
  V* find(const QString& key) {
    const auto it = _index.find(key);
    return it == _index.end() ? nullptr : &(*it)->second;
  }
  // Removes the key (when present) and appends it as the newest.
  void putNewest(const QString& key, V value) {
    remove(key);
    _entries.emplace_back(key, std::move(value));
    _index.insert(key, std::prev(_entries.end()));
  }
  bool remove(const QString& key) {
    const auto it = _index.find(key);
    if (it == _index.end()) return false;
    _entries.erase(*it);
    _index.erase(it);
    return true;
  }
  void removeOldest() {
    if (_entries.empty()) return;
    _index.remove(_entries.front().first);
    _entries.pop_front();
  }
  void clear() {
    _entries.clear();
    _index.clear();
  }
  qsizetype size() const { return _index.size(); }
  bool isEmpty() const { return _index.isEmpty(); }
  auto begin() const { return _entries.cbegin(); }
  auto end() const { return _entries.cend(); }
  auto begin() { return _entries.begin(); }
  auto end() { return _entries.end(); }
  // Removes entries from oldest to newest while pred(entry) says so and keepGoing() holds.
  template <typename Pred, typename Cont>
  void removeIf(Pred pred, Cont keepGoing) {
    for (auto it = _entries.begin(); it != _entries.end() && keepGoing();) {
      if (pred(*it)) {
        _index.remove(it->first);
        it = _entries.erase(it);
      } else {
        ++it;
      }
    }
  }

private:
  std::list<Entry> _entries;
  QHash<QString, typename std::list<Entry>::iterator> _index;
};

}  // namespace ombrix
