/*
 * Keeps a bounded, ordered table from a scope and identity key to a short list of URLs, and turns
 * it into JSON text and back. New URLs enter through put, which applies the limits; move and
 * decode call it too, so neither can exceed them. Nothing is saved here: the result of put or move
 * tells the caller whether the content changed.
 */
#include "services/cw/cw_wire_store.h"

#include "platform/json.h"

namespace ombrix {

using platform::OJson;

// Joins the parts with U+0001. encode splits at the first one it finds, so a scope must not
// contain that character.
QString CwWireMap::keyOf(const QString& scope, const QString& identityKey) {
  return scope + QChar(0x0001) + identityKey;
}

// A URL already listed keeps its place in the list and gives false, although the row is still put
// back as the newest. Empty keys, empty URLs and URLs over 2048 characters are refused.
bool CwWireMap::put(const QString& scope, const QString& identityKey, const QString& wireUrl) {
  if (identityKey.isEmpty() || wireUrl.isEmpty() || wireUrl.size() > kMaxUrl) return false;
  const QString key = keyOf(scope, identityKey);
  bool changed = false;
  QStringList urls;
  if (const QStringList* known = _rows.find(key)) {
    urls = *known;
  } else {
    changed = true;
  }
  if (!urls.contains(wireUrl)) {
    urls << wireUrl;
    changed = true;
  }
  // Cuts from the front, so the URL added first goes: a, b, c, d plus e leaves b, c, d, e.
  while (urls.size() > kMaxUrlsPerRow) {
    urls.removeFirst();
    changed = true;
  }
  _rows.putNewest(key, urls);
  while (_rows.size() > kMaxRows) {
    _rows.removeOldest();
    changed = true;
  }
  return changed;
}

bool CwWireMap::move(const QString& scope, const QString& fromKey, const QString& toKey) {
  if (fromKey == toKey) return false;
  const QString from = keyOf(scope, fromKey);
  const QStringList* known = _rows.find(from);
  if (!known) return false;
  // Copied because known points into the map, and the row is removed before its URLs are added
  // again.
  const QStringList urls = *known;
  _rows.remove(from);
  // The target row may exist already; its own URLs then count as older. Moving d, e onto a, b, c
  // leaves b, c, d, e.
  for (const QString& url : urls) put(scope, toKey, url);
  return true;
}

bool CwWireMap::removeKey(const QString& scope, const QString& identityKey) {
  return _rows.remove(keyOf(scope, identityKey));
}

QStringList CwWireMap::urlsFor(const QString& scope, const QString& identityKey) const {
  const QStringList* known = _rows.find(keyOf(scope, identityKey));
  return known ? *known : QStringList();
}

QStringList CwWireMap::allUrls() const {
  QStringList out;
  for (const auto& e : _rows) out << e.second;
  return out;
}

std::optional<QString> CwWireMap::encode() const {
  if (_rows.isEmpty()) return std::nullopt;
  OJson entries = OJson::array();
  for (const auto& [key, urls] : _rows) {
    const qsizetype sep = key.indexOf(QChar(0x0001));
    OJson list = OJson::array();
    for (const QString& u : urls) list.push_back(u.toStdString());
    entries.push_back(OJson::array({key.left(sep).toStdString(), key.mid(sep + 1).toStdString(), std::move(list)}));
  }
  OJson o = OJson::object();
  o["v"] = 1;
  o["e"] = std::move(entries);
  return QString::fromStdString(platform::dumpJson(o));
}

// Gives an empty map for unreadable text or a version other than 1. Rows are replayed in stored
// order, and one without a usable URL does not come back.
CwWireMap CwWireMap::decode(const std::optional<QString>& text) {
  CwWireMap map;
  if (!text || text->isEmpty()) return map;
  try {
    const auto doc = platform::parseJson(*text);
    if (!doc || !doc->is_object()) return map;
    const auto v = doc->find("v");
    const auto e = doc->find("e");
    if (v == doc->end() || !v->is_number_integer() || v->get<qint64>() != 1 || e == doc->end() || !e->is_array())
      return map;
    for (const OJson& el : *e) {
      try {
        if (!el.is_array() || el.size() != 3 || !el[0].is_string() || !el[1].is_string() || !el[2].is_array()) continue;
        const QString scope = QString::fromStdString(el[0].get<std::string>());
        const QString ik = QString::fromStdString(el[1].get<std::string>());
        for (const OJson& u : el[2])
          if (u.is_string()) map.put(scope, ik, QString::fromStdString(u.get<std::string>()));
      } catch (...) {
        // a bad element is skipped
      }
    }
  } catch (...) {
    // what was read so far stays
  }
  return map;
}

}  // namespace ombrix
