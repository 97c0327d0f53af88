#pragma once
// Orders of titles and category names: the alphabetical sort of catalogue lists by display
// name, and the category order for the user's content-order choice.
#include <QList>
#include <QStringList>

#include "models/channel.h"

namespace ombrix {

// favoritesFirst is a legacy value that is never stored.
enum class ChannelSortMode { providerDefault, az, za, favoritesFirst };

// Sorts in place by the lower-cased cleaned name; each key is computed once.
void sortChannelsDisplayNameAz(QList<Channel>& channels);

// "Uncategorized" always last; Arabic categories first when asked. Returns the given list
// itself (shared, not copied) when neither sorting nor Arabic-first applies.
QStringList orderCategoryNames(const QStringList& names, ChannelSortMode mode, bool arabicFirst = false,
                               bool useCollation = false);

// Sorts by collation key (each computed once); equal keys keep their input order in both
// directions.
QStringList sortNamesByCollation(const QStringList& names, bool descending);

}  // namespace ombrix
