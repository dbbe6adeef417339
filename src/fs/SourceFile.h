#pragma once

#include <QCoreApplication>
#include <QString>

#include <sys/stat.h>

// A file the user gave, opened for reading without waiting (a named pipe
// would hold the open until a writer came) and without following a link put
// in its place unless links are followed on purpose, then checked on that
// same descriptor: only a plain file is read, and only through it.
class SourceFile
{
    Q_DECLARE_TR_FUNCTIONS(SourceFile)

public:
    enum class Outcome { Opened, Missing, NotAFile, CannotOpen };

    SourceFile() = default;
    ~SourceFile();
    SourceFile(SourceFile&& other) noexcept;
    SourceFile& operator=(SourceFile&& other) noexcept;
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    static SourceFile open(const QString& path, bool followLinks);

    // Files no source read may open: those of the archives this process has
    // open or is building. The close of a descriptor of one would drop every
    // lock SQLite holds on it here (POSIX record locks belong to the process
    // and the file), and one read while it grows is never read to its end.
    // Set by the layer below which archives are opened, before it opens one.
    struct Fence
    {
        // Why the file at path, whose status this is, is not to be read; empty
        // when it may be. Asked with the status looked at by path before the
        // open (a link followed only when the read would follow it), and again
        // with the descriptor's, should such a file be put at path in between.
        QString (*refusal)(const QByteArray& path, const struct stat& status);
        // Takes a descriptor opened on such a file all the same, to be closed
        // when that drops no lock.
        void (*keep)(int fd);
    };
    static void setFence(const Fence* fence);

    Outcome outcome() const { return mbr_outcome; }
    bool isOpen() const { return mbr_fd >= 0; }
    int descriptor() const { return mbr_fd; }
    // What fstat gave right after the open (the kind and size when Opened).
    const struct stat& status() const { return mbr_status; }
    // The system's words for Missing and CannotOpen; for NotAFile what the
    // path is instead ("a named pipe, not a file", ..., or the Fence's refusal).
    QString reason() const { return mbr_reason; }
    // "it is a named pipe, not a file", for a failure text.
    QString notAFileText() const;
    // "it changed while it was being stored", for a failure text.
    static QString changedWhileStoredText();

    // Looks at the file again on its descriptor after a read. Changed when its
    // size, modification or change time is no longer what status() held (a
    // write, a truncation or an append came in between); status() is then
    // what it is now, for the next read. Unknown, with reason(), when fstat
    // fails.
    enum class Recheck { Same, Changed, Unknown };
    Recheck recheck();

    // The one rule for a file written to while it is read: read(pass) reads
    // it from its beginning (pass 1, then 2), each time up to the size it had
    // when that pass began (readFullAt), and the file is looked at again
    // after each read; a change during the first read means one more read,
    // a change during that one too gives Changed. Stopped when read returned
    // false (its own failure, or a stop request), Unknown (with reason())
    // when the file could not be looked at again.
    enum class Steady { Read, Changed, Unknown, Stopped };
    template <typename Read>
    Steady readUntilSteady(Read read)
    {
        for (int pass = 1; pass <= 2; ++pass) {
            if (!read(pass))
                return Steady::Stopped;
            switch (recheck()) {
            case Recheck::Same:
                return Steady::Read;
            case Recheck::Unknown:
                return Steady::Unknown;
            case Recheck::Changed:
                break;
            }
        }
        return Steady::Changed;
    }

    // Reads from offset until max bytes are in or the size in status() is
    // reached (or the file ends before it): the count read, or -1 with
    // reason() set to the system's words. Bytes added after the open (or the
    // last recheck) are never read: they are a change, which recheck tells,
    // so a file that grows faster than it is read is not followed for ever.
    qint64 readFullAt(char* data, qint64 max, qint64 offset);

private:
    void close();

    Outcome mbr_outcome = Outcome::CannotOpen;
    int mbr_fd = -1;
    struct stat mbr_status {};
    QString mbr_reason;
};
