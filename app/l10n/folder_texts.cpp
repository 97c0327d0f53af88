/*
 * Turns a folder problem into one sentence in the current language, picked by the problem's kind
 * and naming the folder.
 */
#include "l10n/folder_texts.h"

#include "l10n/app_localizations.h"

namespace ombrix {

QString folderProblemText(const AppLocalizations& strings, const platform::FolderProblem& problem) {
  using Kind = platform::FolderProblem::Kind;
  switch (problem.kind) {
    case Kind::notAFolder: return strings.storageFolderIsFile(problem.folder);
    case Kind::noAccess: return strings.storageFolderNoAccess(problem.folder);
    case Kind::readOnly: return strings.storageFolderReadOnly(problem.folder);
  }
  // A kind outside the three cases still gets a sentence.
  return strings.storageFolderNoAccess(problem.folder);
}

}  // namespace ombrix
