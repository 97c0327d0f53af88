#pragma once
// The merge step of the per-category fallback, on its own so a failed append can be tested.
#include <QString>

#include <memory>
#include <unordered_set>

namespace ombrix::xtream_fallback {

using SeenKeys = std::unordered_set<qint64>;

struct MergeArgs {
  QString categoryPath;
  QString rawPath;
  bool itemsWritten = false;
  // Merges run one at a time (the merge chain), so each has the set to itself while it runs.
  std::shared_ptr<SeenKeys> seen;
};

struct MergeResult {
  qint64 items = 0;
  qint64 chars = 0;
};

// Appends one category reply's unseen items to the merged array. On a failed write nothing
// of it stays in the file and its keys stay unseen.
MergeResult mergeCategory(MergeArgs& args);

}  // namespace ombrix::xtream_fallback
