#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <functional>

// The file layer every connection to an archive goes through (an SQLite VFS
// over the default one). The archive itself and SQLite's temporary files are
// the default layer's; the rollback journal beside the archive is opened here,
// checked on its descriptor (see JournalFile) and read and written only
// through that descriptor, so nothing swapped in at its name is used; once
// SQLite is done with it, it is cleared through that descriptor and its name
// removed only when it still leads to it. A new archive a job holds open is
// used only when SQLite's open found that very file. A hot journal is rolled
// back only when RollbackJournal finds it sound; a write-ahead log is never
// opened. What it refuses, it records for the
// thread that asked (a connection is used on one thread), and the open's
// caller tells the user.
class ArchiveFileLayer
{
    Q_DECLARE_TR_FUNCTIONS(ArchiveFileLayer)

public:
    // The URI under which the SQLite driver opens the database at path
    // through this layer; open it with the driver's URI option.
    static QString uriFor(const QString& path);

    // Notes that file beside an archive was not used, and why.
    static void recordRefusal(const QByteArray& file, const QString& what);
    static void clearRefusal();
    static bool hasRefusal();
    // The text telling that the archive at archivePath cannot be opened
    // because of the refusal recorded last on this thread, and forgets it;
    // empty when none was recorded. A refusal of the archive's own file (a
    // new one found not to be its job's) is the recorded text alone.
    static QString takeRefusal(const QString& archivePath);

    // While it lives, the archive at path is a new archive's file its job
    // made and holds open on fd: SQLite, which opens files by name, may use
    // what it opened only when that is the file open on fd, whatever another
    // user put at the name; otherwise the open is refused before anything is
    // written. The job keeps fd open until every connection to the archive
    // is closed.
    class HeldFile
    {
    public:
        HeldFile(const QString& path, int fd);
        ~HeldFile();
        HeldFile(const HeldFile&) = delete;
        HeldFile& operator=(const HeldFile&) = delete;

        // False when fd could not be looked at: the archive is then not to be opened.
        bool isHeld() const { return mbr_held; }

    private:
        QByteArray mbr_path;
        bool mbr_held = false;
    };
    // Whether the archive at path is a HeldFile's.
    static bool isHeld(const QString& path);

    // The journals of this thread's connections whose name could not be
    // removed once SQLite was done with them (each was cleared first, so
    // nothing in it is played back): a text naming each, taken once.
    static QStringList takeJournalsLeft();

    // Tests: called with a held archive's path just before SQLite opens it,
    // the moment another user would swap a file of their own in at its name.
    static void setBeforeHeldOpenForTesting(std::function<void(const QString& path)> hook);

    // Looks at the journal beside the archive at path, if there is one, by
    // the rules the layer uses it by (without writing it) and records a
    // refusal when it may not be used. False when it may not.
    static bool journalBesideIsUsable(const QString& path);
};
