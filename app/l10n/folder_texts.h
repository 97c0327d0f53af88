#pragma once
// The sentence that tells a person which of the player's folders cannot be used and why.
#include <QString>

#include "platform/folder_check.h"

namespace ombrix {

class AppLocalizations;

QString folderProblemText(const AppLocalizations& strings, const platform::FolderProblem& problem);

}  // namespace ombrix
