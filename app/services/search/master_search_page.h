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

// One hit as the browsers hold it (copied from a MasterSearchRow).
struct MasterHit {
  Channel channel;
  QString category;
  qint64 ordinal = 0;
};

// One page as a browser's page-fetch function answers the master search controller.
struct MasterPageResult {
  QList<MasterHit> hits;
  int total = 0;  // -1 when not counted
  bool hasMore = false;
  int nextOffset = 0;
  bool capped = false;
  bool failed = false;     // the backend answered notReady or error
  bool preparing = false;  // the backend answered preparing

  // The browser's conversion of a backend page (before its own row filtering).
  static MasterPageResult fromPage(const MasterSearchPage& page) {
    MasterPageResult r;
    r.hits.reserve(page.rows.size());
    for (const MasterSearchRow& row : page.rows) r.hits.append(MasterHit{row.channel, row.category, row.ordinal});
    r.total = page.total;
    r.hasMore = page.hasMore;
    r.nextOffset = page.end;
    r.capped = page.capped;
    r.failed = page.state == MasterSearchState::notReady || page.state == MasterSearchState::error;
    r.preparing = page.state == MasterSearchState::preparing;
    return r;
  }
};

}  // namespace ombrix
