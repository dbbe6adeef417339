#pragma once

#include "engine/WholeWriteFile.h"

#include <QFile>
#include <QString>

// One extracted file, written straight into its folder: under a hidden
// temporary name beside its target while it is written, and under its real
// name only once it is whole. A cut-short or damaged file therefore never
// carries the real name, and a file already standing at a name is never
// replaced: the next free name ("a_1.txt", "a_1_1.txt", ...) is taken instead.
// The extracted file is not synced: the archive still holds its data.
class ExtractedFile
{
public:
    // Creates the temporary file in folder with the given mode bits, which the
    // kernel limits by the process umask as it creates the file.
    ExtractedFile(const QString& folder, const QString& name, QFile::Permissions mode);
    // Removes the temporary file unless it was given its name.
    ~ExtractedFile();
    ExtractedFile(const ExtractedFile&) = delete;
    ExtractedFile& operator=(const ExtractedFile&) = delete;

    bool isOpen() const { return mbr_file.isOpen(); }
    // Where the bytes go while the file is written.
    QFile& device() { return mbr_file; }
    // Closes the file and gives it the first free name from its own on; false
    // (the temporary file removed) when that cannot be done.
    [[nodiscard]] bool place();
    // The name the file was given, once placed.
    QString placedPath() const { return mbr_placed_path; }
    // Why opening, writing or placing failed, in the system's words.
    QString errorString() const { return mbr_error; }

    // The name tried after path when path is taken: "_1" goes before the first
    // dot of the name, and a name without a dot gains one ("README_1.").
    static QString nextCandidate(const QString& path);

private:
    void discard();

    QString mbr_folder;
    QString mbr_name;
    QString mbr_temp_path;
    QString mbr_placed_path;
    QString mbr_error;
    WholeWriteFile mbr_file;
};
