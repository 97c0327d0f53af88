#pragma once
// Finds texts whose drawn letters leave their control or sit off its centre: a word whose
// lower letters cross its pill's border, a label below the tick of its row, typed text above
// the icon of its field. Letters are measured where they are drawn (their ink), not by the
// text's box: the window is drawn once with its texts and once without them, and the pixels
// that differ near a text are its letters.
//
// A text's control is the nearest item around it that draws a box (a filled or bordered
// rectangle) or takes taps. Its letters stay inside the box it draws. A text that is the one
// line of its control (the control's other texts share its row) and is placed at the
// control's middle, or whose control is hardly taller than a line (a pill, chip, button, row
// or field), is centred there by the font that draws it: its line, found from where its letters
// are drawn and where that font puts such letters in its line (a 'q' hangs lower than an 'A',
// Arabic lower than Latin), has its middle at the control's, within an eighth of the font's
// size; a text of symbols alone (▶, 🔊: no line of letters to sit on) has its drawn shape's
// middle there. When it is the control's only text and centred across it, its letters' middle
// is at the control's within a fifth. Never closer than 3 px.
// Icon fonts, texts cut by a clip, texts drawn nearly transparent and subtitle cues (over the
// picture, with outline copies of themselves) are left out.
#include <QQuickItem>
#include <QStringList>

namespace ombrix::render_check {

// One line per fault: "name 'text': …". Draws the root's window twice; the view is left as
// it was (the texts' opacities are put back as they were, bindings kept).
// `symbols` false leaves out texts without a letter or a digit (symbol glyphs such as ▶ or 🔊).
QStringList misplacedTexts(QQuickItem* root, bool symbols = true);

}  // namespace ombrix::render_check
