#pragma once

#include <QString>
#include <QStringList>

// The user's own folder for the jobs' temporary files: "quorvex-<uid>" in the
// system temporary folder. That folder is shared with every other user of the
// machine, so any name in it may already stand for something another user put
// there: a folder is used only when it is a real folder (not a link), of this
// user, readable by its owner alone; anything else at a name is passed over,
// never opened, followed, written or removed, and the next name is tried.
namespace PrivateTempFolder {

// The folder, made when it is missing and looked at anew on every call; empty
// when no place offered one. Tried in order: the system temporary folder
// (TMPDIR, or /tmp), then the session's runtime folder, then the user's cache
// folder, so that a missing or unusable TMPDIR never sends the plain copies
// of the user's files to the working folder.
QString path();

// Whether path is a real folder of the user ownerId with the mode 0700 exactly.
bool isPrivate(const QString& path, uint ownerId);

} // namespace PrivateTempFolder
