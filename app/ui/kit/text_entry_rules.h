#pragma once
// Rules shared by the kit's text entry (search field, on-screen keyboard, text prompt):
// lengths in user-perceived characters (grapheme clusters, so an emoji or a letter with its
// combining marks counts once), cleaning of pasted text, and the printable-key test.
#include "ui/engine/key_event.h"

#include <QString>

namespace ombrix::kit {

int graphemeCount(const QString& text);
// The first `n` grapheme clusters.
QString graphemeLeft(const QString& text, int n);
// Without its last grapheme cluster.
QString dropLastGrapheme(const QString& text);
// Pasted text for a one-line field: every run of CR and LF becomes one space, U+0000 to
// U+001F and U+007F are removed, and the result is trimmed.
QString cleanPastedLine(const QString& text);
// A key-down or key-repeat that types: a non-empty character, Ctrl, Alt and Meta up, and no
// code point below 32 or in 127 … 159.
bool tvSearchPrintable(const ui::KeyEvent& event);

}  // namespace ombrix::kit
