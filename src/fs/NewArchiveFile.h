#pragma once

#include "fs/Folder.h"

#include <QString>

#include <functional>

#include <sys/types.h>

// The file of a new archive while it is built, and its naming once whole.
// The file is made by this object (never one that stood there before) and
// held open from then on, so that the name it finally gets is given to that
// very file: the folder may be one others write to. In the output folder it
// is built under a hidden name, ".Name.enc.XXXXXX", which no user takes for an
// archive; a killed program leaves at most that file there, which holds only
// ciphertext. Until it is named, the object removes it when it goes.
class NewArchiveFile
{
public:
    NewArchiveFile() = default;
    ~NewArchiveFile();
    NewArchiveFile(const NewArchiveFile&) = delete;
    NewArchiveFile& operator=(const NewArchiveFile&) = delete;

    // Makes the file in folder under a hidden name beside the names baseName
    // gives; false, with errorString, when it cannot be made.
    [[nodiscard]] bool createHidden(const QString& folder, const QString& baseName);
    // Makes the file in folder under exactly name (in a folder of the job's own).
    [[nodiscard]] bool createNamed(const QString& folder, const QString& name);

    // Where the file stands now, for SQLite, which opens files by their path.
    QString path() const;
    int descriptor() const { return mbr_fd; }
    // Whether the name the file was made under, in the folder it was made in,
    // still holds it (and not something put there in its place).
    bool isAtPath() const;
    // Whether the file has no name left at all: removed, not moved.
    bool wasRemoved() const;
    // Why the file cannot grow by what a new archive's tables take, in the
    // system's words; empty when it can. Asked after a write into it failed
    // without the system's reason.
    QString growthFailure() const;

    // Flushes the file to the disk and gives it the first free name of
    // "baseName.enc", "baseName_2.enc", "baseName_3.enc", ... in folder,
    // never replacing anything, nor a name beside which SQLite's side files
    // stand; the name it had goes. Where such a name would be longer than the
    // folder takes with room for SQLite's journal beside it, baseName is cut
    // by whole characters, and further where the folder refuses the name as
    // too long (file systems that count in characters). Into another file
    // system it is copied (and the copy flushed). The new path, or empty with
    // errorString when it could not be named (the file then keeps its name).
    // In the folder it was made in, it is named through the descriptor held
    // since: should folder lead elsewhere by then, the path given is where
    // the file is (see folderMovedFrom()).
    [[nodiscard]] QString place(const QString& folder, const QString& baseName);

    // Removes the file's hidden name now, as the object's end would, so that
    // a name that cannot go can be told; true when it is gone (or the file
    // was named). False, with errorString, when it stays.
    [[nodiscard]] bool discard();

    QString errorString() const { return mbr_error; }
    // Why the folder's new entry may not be on the disk yet, when the last
    // place() gave a path but could not sync the folder; empty otherwise.
    QString syncFailure() const { return mbr_sync_failure; }
    // The folder the last place() was asked to name the file in, when that
    // path no longer led to the folder the file was named in (moved or
    // replaced meanwhile); empty otherwise.
    QString folderMovedFrom() const { return mbr_moved_from; }
    // The name the file had before the last place(), when it could not be
    // removed (an append-only folder): a second name of the same file, and
    // why it stays. Empty otherwise.
    QString secondName() const { return mbr_second_name; }
    QString secondNameFailure() const { return mbr_second_name_failure; }
    // False when the folder was moved and where it is now cannot be told:
    // path() then names it by the path it had.
    bool isWhereaboutsKnown() const { return mbr_whereabouts_known; }

    // Tests: called with each name just before the file is given it, so that
    // another job can take that name first.
    static void setBeforeNamingForTesting(std::function<void(const QString&)> hook);

private:
    // Makes the file name in the folder open as in (folder names it), which
    // it then holds.
    bool makeIn(Folder& in, const QString& folder, const QString& name);
    QString copyInto(const QString& folder, const QString& baseName);
    // Takes over other's file and place, after this one's name was removed.
    void adopt(NewArchiveFile& other);
    // Sets where the file is now, named in the folder asked for as folder.
    void tellWhereItIs(const QString& folder);
    // False, with errno, when the name could not be removed.
    bool removeName();
    void close();

    int mbr_fd = -1;
    Folder mbr_held_folder;
    QString mbr_folder;
    QString mbr_name;
    dev_t mbr_device = 0;
    ino_t mbr_inode = 0;
    // Given a name the user sees: kept when the object goes.
    bool mbr_named = false;
    QString mbr_error;
    QString mbr_sync_failure;
    QString mbr_moved_from;
    QString mbr_second_name;
    QString mbr_second_name_failure;
    bool mbr_whereabouts_known = true;
};
