#pragma once
// Directional isolates for right-to-left languages. In an Arabic sentence a Latin name, a URL
// or a signed number is laid out by the bidirectional algorithm together with its neighbours:
// "+2" shows as "2+", "Sport TV+" as "+Sport TV", "http://" as "//:http". Wrapped in
// U+2068 (first strong isolate) … U+2069 (pop directional isolate) each keeps its own order
// and sits in the sentence as one unit. The localisations build their right-to-left tables
// with it; services use withoutIsolates for localised text they store or send.
#include <QString>

namespace ombrix::bidi {

inline constexpr char16_t kFirstStrongIsolate = u'\u2068';
inline constexpr char16_t kPopDirectionalIsolate = u'\u2069';

// The value between U+2068 and U+2069; an empty value, and a value that already is one
// isolate, stay as they are.
QString isolate(const QString& value);

// Every left-to-right run of a text isolated: Latin words together with the blanks, digits
// and signs between and attached to them ("Ombrix Player", "A → Z", "4K", "http://",
// "Wi-Fi"). Opening brackets and quotes before a run and closing ones or sentence
// punctuation after it stay outside; placeholders ("{name}") are left untouched.
QString isolateLatinRuns(const QString& text);

// The text without explicit direction marks (U+202A–U+202E, U+2066–U+2069), for a localised
// text that is stored or sent as data rather than shown.
QString withoutIsolates(const QString& text);

}  // namespace ombrix::bidi
