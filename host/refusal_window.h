#pragma once
// A start that another player or program keeps out says why in a window of its own, in the
// person's language: another player has this data open, on this computer or on another one,
// or another program holds it, and in which folder. The window ends with its button, OK, Back,
// Escape or the window's close, or by itself once the data is free (keepTrying).
#include "single_instance.h"

#include <QString>
#include <atomic>
#include <functional>

namespace ombrix::host {

struct RefusalText {
  QString title;
  QString body;
  QString folder;    // "Folder: …"
  QString computer;  // "Computer: …" where the other computer's name is known, else empty
  QString program;   // "Program: …" where the other program's name is known, else empty
  QString button;
  bool rtl = false;
};

RefusalText refusalText(const QString& languageCode, const SingleInstance::Refusal& refusal);

// The language the person chose in the player (read from its store without writing to it),
// else the system's.
QString refusalLanguageCode();

// Shows the window until it is closed; quitAfterMs >= 0 (tests) closes it that long after its
// first frame. Meanwhile behind, on a thread of its own, keeps trying; once it returns true
// the window closes by itself. True when behind succeeded (whether or not the window could be
// made); false when the window was closed first.
bool showRefusal(const RefusalText& text, int quitAfterMs,
                 const std::function<bool(const std::atomic<bool>& stop)>& behind = {});

}  // namespace ombrix::host
