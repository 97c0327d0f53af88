#pragma once
// Decides whether an item name or a category name denotes adult content, so that the
// parental guard can hide it while a PIN is set. Text is folded (case, Latin accents,
// Arabic letter forms, Cyrillic yo, full-width forms), rejected cheaply when no hint word
// occurs, and then judged token by token with explicit exemptions.
#include <QString>
#include <QStringList>
#include <QStringView>

namespace ombrix {

class AdultMatcher {
 public:
  // Names are judged by the strict rules only (an item named "Adults Only" is not adult).
  static bool isAdultName(const QString& name);
  // Categories also by the wider ones ("Adults Only", "Sexy", "Vuxen").
  static bool isAdultCategory(const QString& category);
  static QString fold(const QString& text);

  // Both memos are emptied before a new answer is stored once they hold this many.
  static constexpr int kMemoLimit = 8192;

  // Test hooks.
  static int nameMemoSize();
  static int categoryMemoSize();
  static void clearMemos();
  // Maximal runs of letters, digits and combining marks.
  static QStringList tokens(QStringView folded);
};

}  // namespace ombrix
