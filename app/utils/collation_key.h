#pragma once
// Sort keys for titles that suit Arabic names, and the block test for category names.
#include <QString>
#include <QStringView>

namespace ombrix {

// key: the title's search key (normalizeSearchKey); title: the title as shown. Drops a
// leading Arabic definite article and pads each run of ASCII digits to 10 digits so that
// numbers sort by value.
QString collationKeyFromNormalized(const QString& key, QStringView title);

// True when the name holds any code point of the Arabic blocks (marks and digits included)
// or one of the words arabic, arab, arabe, arabes, arabia, arabi, araby.
bool isArabicCategoryName(QStringView name);

namespace collation_detail {
// A title whose first letter is a hamzated alef starts with a word that begins with alef-lam
// itself, not with the article.
bool hasHamzatedLeadAlef(QStringView title);
}  // namespace collation_detail

}  // namespace ombrix
