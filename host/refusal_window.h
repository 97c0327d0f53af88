#pragma once
// A start that another player keeps out says why in a window of its own, in the person's
// language: another player has this data open, on this computer or on another one, and in
// which folder. The window ends with its button, OK, Back, Escape or the window's close.
#include "single_instance.h"

#include <QString>

namespace ombrix::host {

struct RefusalText {
  QString title;
  QString body;
  QString folder;    // "Folder: …"
  QString computer;  // "Computer: …" where the other computer's name is known, else empty
  QString button;
  bool rtl = false;
};

RefusalText refusalText(const QString& languageCode, const SingleInstance::Refusal& refusal);

// The language the person chose in the player (read from its store without writing to it),
// else the system's.
QString refusalLanguageCode();

// Shows the window until it is closed; quitAfterMs >= 0 (tests) closes it that long after its
// first frame. False when it could not be made.
bool showRefusal(const RefusalText& text, int quitAfterMs);

}  // namespace ombrix::host
