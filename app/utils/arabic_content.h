#pragma once
// What counts as Arabic content: categories, titles and the search keys of a names index.
// The hide-Arabic and Arabic-first preferences of the browsers, the guide and the prepared
// store's flag workers all decide through these functions.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <memory>

#include "models/channel.h"

namespace ombrix {

// An Arabic letter: U+0600-U+06FF without punctuation, tatweel, vowel marks and digits, plus
// U+0750-U+077F, U+08A0-U+08FF, U+FB50-U+FDFF and U+FE70-U+FEFF.
constexpr bool isArabicLetter(char32_t c) {
  if (c >= 0x0600 && c <= 0x06FF) {
    if (c == 0x060C || c == 0x061B || c == 0x061F || c == 0x0640) return false;
    if (c >= 0x064B && c <= 0x066D) return false;
    if (c == 0x0670 || c == 0x06D4) return false;
    if (c >= 0x06F0 && c <= 0x06F9) return false;
    return true;
  }
  return (c >= 0x0750 && c <= 0x077F) || (c >= 0x08A0 && c <= 0x08FF) ||
         (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

inline bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Arabic letters among the UTF-16 units of text, counting stops at 2.
int arabicLetterCount(QStringView text);

// True when the text starts with the tag word "ar", "arab" or "arabic" (AR | News,
// [ARABIC] Movies), not with a longer word such as ARTE or Army.
bool hasArabicTag(QStringView text);

// Works on the UTF-8 bytes [start, end) of one folded search key (a names-index name): a
// leading tag word, or two Arabic letters.
bool keyBytesAreArabic(const std::uint8_t* bytes, std::size_t start, std::size_t end);

using ChannelList = QList<Channel>;
using ChannelListPtr = std::shared_ptr<const ChannelList>;

class ArabicContent {
 public:
  // Memoised (bounded at 8,192 entries); thread-safe.
  static bool isArabicCategory(const QString& name);
  static QSet<QString> arabicCategorySet(const QStringList& names);
  static bool isArabicName(QStringView title);
  static bool isArabicItem(const QString& category, QStringView title);

  // The list without its Arabic items; the same list object when nothing is Arabic. The
  // answer is remembered for the list object for as long as that object lives.
  static ChannelListPtr filterChannels(const ChannelListPtr& channels);
  // Same rule for a plain list, without a memo (a QList has no identity that can be watched
  // weakly); shares the input's data when nothing is Arabic.
  static ChannelList filterChannels(const ChannelList& channels);
  static QStringList filterCategoryNames(const QStringList& names);

  // Test hooks.
  static int categoryMemoSize();
  static int listMemoSize();
  static void clearMemos();
};

}  // namespace ombrix
