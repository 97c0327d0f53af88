/*
 * Decides whether channels and categories are Arabic and filters those out of lists. A title
 * counts by two Arabic letters or by a leading ar, arab or arabic tag, a category by its own name
 * test or the same tag, and an item by either. Category answers are memoised by name and filtered
 * lists by the address of the source list, each memo under its own mutex. The judging itself runs
 * without holding a memo lock.
 */
#include "utils/arabic_content.h"

#include <QHash>

#include <mutex>
#include <unordered_map>

#include "utils/collation_key.h"

namespace ombrix {
namespace {

constexpr int kCategoryMemoLimit = 8192;

char16_t asciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

struct CategoryMemo {
  std::mutex mutex;
  QHash<QString, bool> answers;
};

CategoryMemo& arabicCategoryMemo() {
  static CategoryMemo memo;
  return memo;
}

// Weak association from a list object to its filtered list: the entry neither keeps the list
// alive nor survives it. When nothing was removed only a flag is kept, so the entry does not
// own its own key.
struct ListMemoEntry {
  std::weak_ptr<const ChannelList> list;
  ChannelListPtr filtered;  // null when the answer is the list itself
};

struct ListMemo {
  std::mutex mutex;
  // The key is a bare address that a later list may reuse, so a hit counts only if the entry's
  // weak pointer still leads to the caller's list.
  std::unordered_map<const ChannelList*, ListMemoEntry> entries;
  std::size_t sweepAt = 64;

  void sweep() {
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->second.list.expired())
        it = entries.erase(it);
      else
        ++it;
    }
    // Doubling spreads the cost of a full pass: with 100 live entries left, the next one waits
    // until there are 200.
    sweepAt = std::max<std::size_t>(64, entries.size() * 2);
  }
};

ListMemo& listMemo() {
  static ListMemo memo;
  return memo;
}

// Returns false with out untouched when nothing matches, so callers hand back their input.
// Otherwise each element is tested once: those before the first match are copied without a second
// test, and at least one is gone, hence the reserve of size - 1.
template <typename List, typename IsArabic>
bool filterInto(const List& in, List& out, IsArabic isArabic) {
  qsizetype first = -1;
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (isArabic(in[i])) {
      first = i;
      break;
    }
  }
  if (first < 0) return false;
  out.reserve(in.size() - 1);
  for (qsizetype i = 0; i < first; ++i) out.append(in[i]);
  for (qsizetype i = first + 1; i < in.size(); ++i)
    if (!isArabic(in[i])) out.append(in[i]);
  return true;
}

bool channelIsArabic(const Channel& c) {
  return ArabicContent::isArabicItem(c.groupTitle().value_or(QString()), c.name());
}

}  // namespace

int arabicLetterCount(QStringView text) {
  int count = 0;
  for (QChar ch : text) {
    if (isArabicLetter(ch.unicode()) && ++count >= 2) return 2;
  }
  return count;
}

// Only the first word counts, after leading spaces, brackets or bars: "[AR] News" and "Arabic
// Movies" pass, "Argentina" fails by its length and "Army" by its letters.
bool hasArabicTag(QStringView text) {
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (i < n) {
    const char16_t c = text[i].unicode();
    if (c != u' ' && c != u'(' && c != u'[' && c != u'|') break;
    ++i;
  }
  const qsizetype start = i;
  while (i < n && isAsciiLetter(text[i].unicode())) ++i;
  const qsizetype len = i - start;
  if (len != 2 && len != 4 && len != 6) return false;
  if (i < n) {
    const char16_t next = text[i].unicode();
    // These signs show that the word goes on, so "AR3" is no tag, but an Arabic letter directly
    // after it is accepted.
    const bool suspicious = (next >= u'0' && next <= u'9') || next == u'\'' || next >= 0x00C0;
    if (suspicious && !isArabicLetter(next)) return false;
  }
  auto at = [&](qsizetype k) { return asciiLower(text[start + k].unicode()); };
  if (at(0) != u'a' || at(1) != u'r') return false;
  if (len == 2) return true;
  if (at(2) != u'a' || at(3) != u'b') return false;
  if (len == 4) return true;
  return at(4) == u'i' && at(5) == u'c';
}

// Works on the UTF-8 bytes from start up to, not including, end. Its tag test takes lower-case
// letters with a space or the end after them, so "ar|" does not pass as a tag.
bool keyBytesAreArabic(const std::uint8_t* bytes, std::size_t start, std::size_t end) {
  std::size_t i = start;
  while (i < end && bytes[i] == 0x20) ++i;
  const std::size_t wordStart = i;
  std::size_t j = i;
  while (j < end && bytes[j] >= 'a' && bytes[j] <= 'z') ++j;
  const std::size_t len = j - wordStart;
  if ((j == end || bytes[j] == 0x20) && (len == 2 || len == 4 || len == 6)) {
    const std::uint8_t* w = bytes + wordStart;
    const bool tag = w[0] == 'a' && w[1] == 'r' &&
                     (len == 2 || (w[2] == 'a' && w[3] == 'b' &&
                                   (len == 4 || (w[4] == 'i' && w[5] == 'c'))));
    if (tag) return true;
  }
  int letters = 0;
  while (i < end) {
    const std::uint8_t b = bytes[i];
    char32_t cp;
    // These lead bytes start the two-byte forms of U+0600 to U+077F: 0xD8 0xA7 gives 0x600 + 0x27
    // = U+0627. A sequence cut off by end gives false.
    if (b >= 0xD8 && b <= 0xDD) {
      if (i + 2 > end) return false;
      cp = (char32_t(b & 0x1F) << 6) | (bytes[i + 1] & 0x3F);
      i += 2;
    } else if (b == 0xE0 || b == 0xEF) {
      if (i + 3 > end) return false;
      cp = (char32_t(b & 0x0F) << 12) | (char32_t(bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F);
      i += 3;
    } else {
      // Stepping one byte is enough, since the bytes inside other UTF-8 sequences never equal the
      // lead bytes tested above.
      ++i;
      continue;
    }
    if (isArabicLetter(cp) && ++letters >= 2) return true;
  }
  return false;
}

bool ArabicContent::isArabicCategory(const QString& name) {
  if (name.isEmpty()) return false;
  CategoryMemo& memo = arabicCategoryMemo();
  {
    std::lock_guard lock(memo.mutex);
    const auto it = memo.answers.constFind(name);
    if (it != memo.answers.cend()) return it.value();
  }
  const bool answer = name != u"Uncategorized" && (isArabicCategoryName(name) || hasArabicTag(name));
  std::lock_guard lock(memo.mutex);
  if (memo.answers.size() > kCategoryMemoLimit - 1) memo.answers.clear();
  memo.answers.insert(name, answer);
  return answer;
}

QSet<QString> ArabicContent::arabicCategorySet(const QStringList& names) {
  QSet<QString> out;
  for (const QString& n : names)
    if (isArabicCategory(n)) out.insert(n);
  return out;
}

bool ArabicContent::isArabicName(QStringView title) {
  if (title.isEmpty()) return false;
  return arabicLetterCount(title) >= 2 || hasArabicTag(title);
}

bool ArabicContent::isArabicItem(const QString& category, QStringView title) {
  return isArabicCategory(category) || isArabicName(title);
}

ChannelList ArabicContent::filterChannels(const ChannelList& channels) {
  ChannelList out;
  return filterInto(channels, out, channelIsArabic) ? out : channels;
}

// Returns the caller's own pointer when nothing is removed. The memo relies on a list not changing
// after its first filtering, as entries are not compared with the contents.
ChannelListPtr ArabicContent::filterChannels(const ChannelListPtr& channels) {
  if (!channels || channels->isEmpty()) return channels;
  ListMemo& memo = listMemo();
  {
    std::lock_guard lock(memo.mutex);
    const auto it = memo.entries.find(channels.get());
    if (it != memo.entries.end()) {
      if (it->second.list.lock() == channels)
        return it->second.filtered ? it->second.filtered : channels;
      memo.entries.erase(it);  // an old list freed at the same address
    }
  }
  auto filtered = std::make_shared<ChannelList>();
  const bool removed = filterInto(*channels, *filtered, channelIsArabic);
  ChannelListPtr answer = removed ? ChannelListPtr(std::move(filtered)) : nullptr;
  std::lock_guard lock(memo.mutex);
  if (memo.entries.size() >= memo.sweepAt) memo.sweep();
  memo.entries[channels.get()] = ListMemoEntry{channels, answer};
  return answer ? answer : channels;
}

QStringList ArabicContent::filterCategoryNames(const QStringList& names) {
  QStringList out;
  return filterInto(names, out, [](const QString& n) { return isArabicCategory(n); }) ? out : names;
}

int ArabicContent::categoryMemoSize() {
  std::lock_guard lock(arabicCategoryMemo().mutex);
  return int(arabicCategoryMemo().answers.size());
}

int ArabicContent::listMemoSize() {
  std::lock_guard lock(listMemo().mutex);
  // Sweeping first leaves only lists that are still alive in the count.
  listMemo().sweep();
  return int(listMemo().entries.size());
}

void ArabicContent::clearMemos() {
  {
    std::lock_guard lock(arabicCategoryMemo().mutex);
    arabicCategoryMemo().answers.clear();
  }
  std::lock_guard lock(listMemo().mutex);
  listMemo().entries.clear();
}

}  // namespace ombrix
