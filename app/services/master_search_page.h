#pragma once
// The page types every title-search backend answers with (catalog database and prepared
// store alike).
#include <QList>
#include <QString>

#include "models/channel.h"

namespace ombrix {

enum class MasterSearchState { ok, tooShort, notReady, preparing, error };

struct MasterSearchRow {
  Channel channel;
  QString category;  // "Uncategorized" when the hit has none
  qint64 ordinal = 0;
};

struct MasterSearchPage {
  QList<MasterSearchRow> rows;
  int offset = 0;
  int end = 0;
  int total = 0;  // -1 when not counted
  bool hasMore = false;
  bool capped = false;
  MasterSearchState state = MasterSearchState::ok;

  // A page without rows in a state other than ok.
  static MasterSearchPage empty(MasterSearchState state, int offset) {
    MasterSearchPage p;
    p.offset = offset;
    p.end = offset;
    p.state = state;
    return p;
  }
};

}  // namespace ombrix
