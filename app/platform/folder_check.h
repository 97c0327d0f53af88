#pragma once
// What keeps the player from using one of its folders, as the system says it, so a person can
// be told which folder and what is wrong with it rather than only that something failed.
#include <QString>
#include <optional>

namespace ombrix::platform {

struct FolderProblem {
  enum class Kind {
    notAFolder,  // a file (or something else) is where the folder, or one above it, should be
    noAccess,    // this user may not read, enter or write the folder
    readOnly,    // it is on a volume that takes no writes
  };
  Kind kind = Kind::noAccess;
  // The folder that is wrong: the path itself, or the nearest one above it that is.
  QString folder;
};

// Nothing when the folder is there, or could be made, and this user may read and write it.
std::optional<FolderProblem> folderProblem(const QString& path);

}  // namespace ombrix::platform
