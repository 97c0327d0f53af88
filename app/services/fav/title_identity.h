#pragma once
// What a title is, independent of its stream URL: a handful of facts that let another
// device find the same title in its own catalogue.
#include <QString>
#include <optional>

namespace ombrix {

class Channel;

struct TitleIdentity {
  std::optional<QString> c;   // category
  std::optional<int> y;       // release year
  std::optional<QString> i;   // provider item id
  std::optional<QString> g;   // EPG channel id
  std::optional<int> t;       // TMDB id
  std::optional<QString> sn;  // series name
  std::optional<QString> si;  // series id
  std::optional<int> s;       // season
  std::optional<int> e;       // episode

  bool isEmpty() const { return !c && !y && !i && !g && !t && !sn && !si && !s && !e; }
  bool operator==(const TitleIdentity&) const = default;
  // Diagnostic text: "TitleIdentity(c=… y=… … e=…)", "null" for a missing field.
  QString toString() const;
};

size_t qHash(const TitleIdentity& id, size_t seed = 0) noexcept;

class TitleIdentityOf {
public:
  // The identity of a catalogue item, or none when no field can be derived.
  static std::optional<TitleIdentity> fromChannel(const Channel& channel);
};

}  // namespace ombrix
