#pragma once

#include <QString>

#include <memory>

class QLockFile;

// The jobs' folders "QuorvexTempDir_N" inside the user's private temporary
// folder. A job holds the lock file "QuorvexTempDir_N.lock" beside its folder
// from before the folder is made until it has been removed, so that any process
// of the user can tell the folder of a running job from one that a killed job
// left behind with plain copies of the user's files in it.
class JobTempFolders
{
public:
    // Works in the private folder location for the user ownerId: folders of
    // other users are never touched. location is checked before every use.
    JobTempFolders(const QString& location, uint ownerId);
    // The user's private temporary folder, for the user the program runs as.
    JobTempFolders();

    // Removes the folders of jobs that no longer run: every folder of the user
    // whose lock no process holds (a lock that names a process that is gone, or
    // no lock at all). Nothing outside the private folder is looked at, and a
    // folder that is a symbolic link or belongs to another user stays; links
    // inside are removed as links, never followed.
    void removeAbandoned() const;

    // Makes the folder with the first free number, readable by its owner only,
    // and hands out its lock, held until the caller releases it after removing
    // the folder. Empty when no folder could be made.
    [[nodiscard]] QString makeFolder(std::unique_ptr<QLockFile>& lock) const;

    // The lock file that marks the folder at folderPath as in use.
    static QString lockFileOf(const QString& folderPath);

private:
    bool isUsable() const;
    void removeIfAbandoned(const QString& folderPath) const;
    bool isOwnFolder(const QString& folderPath) const;

    QString mbr_location;
    uint mbr_owner_id;
};
