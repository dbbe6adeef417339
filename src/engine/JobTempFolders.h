#pragma once

#include <QDir>
#include <QString>

#include <memory>

class QLockFile;

// The jobs' private folders "QuorvexTempDir_N" in the system temporary folder.
// A job holds the lock file "QuorvexTempDir_N.lock" beside its folder from
// before the folder is made until it has been removed, so that any process of
// the user can tell the folder of a running job from one that a killed job left
// behind with plain copies of the user's files in it.
class JobTempFolders
{
public:
    // Works in temp for the user ownerId: folders of other users are never touched.
    JobTempFolders(const QDir& temp, uint ownerId);
    // The system temporary folder, for the user the program runs as.
    JobTempFolders();

    // Removes the folders of jobs that no longer run: a folder whose lock names
    // a process that is gone, and a folder without a lock (left by a build that
    // had none) once nothing in it has changed for an hour. A folder that is a
    // symbolic link or belongs to another user stays; links inside are removed
    // as links, never followed.
    void removeAbandoned() const;

    // Makes the folder with the first free number, readable by its owner only,
    // and hands out its lock, held until the caller releases it after removing
    // the folder. Empty when no folder could be made.
    [[nodiscard]] QString makeFolder(std::unique_ptr<QLockFile>& lock) const;

    // The lock file that marks the folder at folderPath as in use.
    static QString lockFileOf(const QString& folderPath);

private:
    void removeIfAbandoned(const QString& folderPath) const;
    bool isOwnFolder(const QString& folderPath) const;

    QDir mbr_temp;
    uint mbr_owner_id;
};
