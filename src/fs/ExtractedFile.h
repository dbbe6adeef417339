#pragma once

#include "fs/WholeWriteFile.h"

#include <QFile>
#include <QString>

#include <sys/types.h>

// One extracted file, written straight into its folder. While it is written it
// has no name at all (an unnamed file of that folder's file system), and it is
// given its real name only once it is whole: a file cut short, damaged, stopped
// or left by a killed program never carries a name, and the system frees its
// space. Where the file system has no unnamed files, the file is written under
// a hidden temporary name beside its target instead, which a killed program
// leaves behind. A file already standing at a name is never replaced: the next
// free name ("a_1.txt", "a_1_1.txt", ...) is taken instead.
// Everything is done relative to the folder's descriptor, never by its path,
// so a folder swapped for a link meanwhile takes nothing written through it.
// The extracted file is not synced: the archive still holds its data.
class ExtractedFile
{
public:
    // Creates the file in the folder open as folderFd (folderPath names it in
    // texts) with the given mode bits, which the kernel limits by the process
    // umask as it creates the file. The descriptor is borrowed: it must stay
    // open as long as this object lives.
    ExtractedFile(int folderFd, const QString& folderPath, const QString& name, QFile::Permissions mode);
    // Removes the file unless it was given its name.
    ~ExtractedFile();
    ExtractedFile(const ExtractedFile&) = delete;
    ExtractedFile& operator=(const ExtractedFile&) = delete;

    bool isOpen() const { return mbr_file.isOpen(); }
    // True while the file is written without a name.
    bool isUnnamed() const { return mbr_unnamed; }
    // Where the bytes go while the file is written.
    QFile& device() { return mbr_file; }
    // Closes the file and gives it the first free name from its own on; false
    // (the file gone) when that cannot be done.
    [[nodiscard]] bool place();
    // The name the file was given, once placed.
    QString placedPath() const { return mbr_placed_path; }
    // Why opening, writing or placing failed, in the system's words.
    QString errorString() const { return mbr_error; }

    // The name tried once `taken` names were found taken, from name on: "_1"
    // goes before the first dot, once for each name taken, and a name without
    // a dot gains one ("README_1."). Where that would not fit in longestName
    // bytes, the part before the "_1" gives way, whole characters at a time
    // (and only when nothing of it is left, the start of the extension).
    static QString freeName(const QString& name, int taken, int longestName);

    // Tests reach the way of file systems without unnamed files through this.
    static void setUnnamedFilesAllowed(bool allowed);

private:
    bool openUnnamed(mode_t bits);
    void openUnderHiddenName(mode_t bits);
    void discard();
    QString reasonFor(int error) const;

    int mbr_folder_fd = -1; // the caller's
    QString mbr_folder;
    QString mbr_name;
    QString mbr_temp_name; // the hidden name, in the folder
    dev_t mbr_device = 0;  // the file under the hidden name
    ino_t mbr_inode = 0;
    QString mbr_placed_path;
    QString mbr_error;
    bool mbr_unnamed = false;
    WholeWriteFile mbr_file;
};
