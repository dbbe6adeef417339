/*
 * An SQLite file layer over the default one that shows an archive as its hot rollback journal
 * would leave it, writing neither file. layerOpen opens the main database read-only, and Rollback
 * checks the journal beside it on one descriptor and reads it into a plan of saved pages. viewRead
 * and viewFileSize then serve saved pages from the journal and the rest from the archive, while
 * writes and truncation are refused. layerAccess tells SQLite that no journal exists, so SQLite
 * never rolls one back itself.
 */
#include "archive/HotJournalView.h"

#include "archive/ArchiveFileLayer.h"
#include "archive/JournalFile.h"
#include "archive/RollbackJournal.h"
#include "archive/SqliteLayer.h"

#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const LayerName = "quorvex-rolled-back";

// The journal as its rollback would apply it, on the descriptor it was checked on.
struct Rollback
{
    // Owned descriptor the journal was checked on; every saved page is read through it, and the
    // destructor closes it.
    int journal = -1;
    RollbackJournal::Plan plan;
    bool restores = false;
    qint64 size = 0;

    ~Rollback()
    {
        if (journal >= 0)
            ::close(journal);
    }

    // False when the journal may not be used (another user's, a link, a
    // pipe) or is damaged; the refusal is recorded for the caller. No
    // journal at all shows the file as it is.
    bool load(const char* databasePath, const char* journalPath, sqlite3_file* database)
    {
        struct stat archive {};
        if (!JournalFile::statDatabase(databasePath, archive))
            return false;
        const RollbackJournal::DatabaseFacts facts = RollbackJournal::factsOf(database);
        // Nothing is rolled back into an empty file (see RollbackJournal::read).
        if (facts.size == 0)
            return true;
        JournalFile::Opened opened = JournalFile::open(journalPath, JournalFile::Access::Read, archive);
        if (!opened.refusal.isEmpty()) {
            ArchiveFileLayer::recordRefusal(journalPath, opened.refusal);
            return false;
        }
        // With neither a descriptor nor a refusal, the open goes on only when the journal is
        // missing.
        if (opened.fd < 0)
            return opened.missing;
        journal = opened.fd;
        const QString damage = RollbackJournal::read(journal, facts, plan);
        if (!damage.isEmpty()) {
            ArchiveFileLayer::recordRefusal(journalPath, ArchiveFileLayer::tr("a damaged journal: %1").arg(damage));
            return false;
        }
        restores = plan.restores;
        size = plan.size;
        return true;
    }

    // Walks the request page by page: with 4096-byte pages, offset 5000 and amount 200 fall in
    // page 5000/4096+1 = 2 at 904 bytes in. That part comes from the journal at page 2's saved
    // offset plus 904 when the plan has the page, and from the archive otherwise.
    int read(sqlite3_file* file, unsigned char* out, int amount, qint64 offset) const
    {
        const qint64 pageSize = plan.pageSize;
        while (amount > 0) {
            // Beyond the rolled-back size the rest is zero-filled and reported as short, as SQLite
            // expects of a read past the end.
            if (offset >= size) {
                std::memset(out, 0, size_t(amount));
                return SQLITE_IOERR_SHORT_READ;
            }
            const qint64 inPage = offset % pageSize;
            const int part = int(std::min({qint64(amount), pageSize - inPage, size - offset}));
            const auto saved = plan.pages.constFind(quint32(offset / pageSize + 1));
            if (saved != plan.pages.constEnd()) {
                if (!RollbackJournal::readAt(journal, out, part, *saved + inPage))
                    return SQLITE_IOERR_READ;
            } else {
                // Past the file's end the rollback would have grown it with zero bytes, as this read gives.
                const int result = file->pMethods->xRead(file, out, part, offset);
                // A short read of the archive, where the rollback makes the file longer, is not an
                // error here.
                if (result != SQLITE_OK && result != SQLITE_IOERR_SHORT_READ)
                    return result;
            }
            out += part;
            amount -= part;
            offset += part;
        }
        return SQLITE_OK;
    }
};

// Every file the layer opens: the database gets its rollback, any other file
// (SQLite's own temporary files) is passed straight through.
struct ViewFile
{
    SqliteLayer::LayeredFile layered;
    // Null for every file but the main database, so temporary files are written as usual.
    Rollback* rollback;
};

constexpr int RealFileOffset = SqliteLayer::realOffsetAfter(int(sizeof(ViewFile)));

using SqliteLayer::realOf;

ViewFile* viewOf(sqlite3_file* file)
{
    return reinterpret_cast<ViewFile*>(file);
}

int viewClose(sqlite3_file* file)
{
    const int result = realOf(file)->pMethods->xClose(realOf(file));
    delete viewOf(file)->rollback;
    viewOf(file)->rollback = nullptr;
    return result;
}

int viewRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    const Rollback* rollback = viewOf(file)->rollback;
    if (rollback && rollback->restores)
        return rollback->read(realOf(file), static_cast<unsigned char*>(buffer), amount, offset);
    return realOf(file)->pMethods->xRead(realOf(file), buffer, amount, offset);
}

int viewWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    // Only the main database has a rollback, and the view of it is never written.
    if (viewOf(file)->rollback)
        return SQLITE_READONLY;
    return realOf(file)->pMethods->xWrite(realOf(file), buffer, amount, offset);
}

int viewTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    if (viewOf(file)->rollback)
        return SQLITE_READONLY;
    return realOf(file)->pMethods->xTruncate(realOf(file), size);
}

int viewSync(sqlite3_file* file, int flags)
{
    if (viewOf(file)->rollback)
        return SQLITE_OK;
    return realOf(file)->pMethods->xSync(realOf(file), flags);
}

int viewFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    const Rollback* rollback = viewOf(file)->rollback;
    if (rollback && rollback->restores) {
        *size = rollback->size;
        return SQLITE_OK;
    }
    return realOf(file)->pMethods->xFileSize(realOf(file), size);
}

// Every page SQLite reads comes through viewRead (see passThroughMethods).
const sqlite3_io_methods ViewMethods = [] {
    sqlite3_io_methods methods = SqliteLayer::passThroughMethods();
    methods.xClose = viewClose;
    methods.xRead = viewRead;
    methods.xWrite = viewWrite;
    methods.xTruncate = viewTruncate;
    methods.xSync = viewSync;
    methods.xFileSize = viewFileSize;
    return methods;
}();

int layerOpen(sqlite3_vfs* layer, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    ViewFile* view = viewOf(file);
    // Left null until the open succeeds, so SQLite calls no xClose on a file that failed to open.
    file->pMethods = nullptr;
    sqlite3_file* real = SqliteLayer::placeReal(file, RealFileOffset);
    view->rollback = nullptr;
    const bool database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    // The main database is opened read-only whatever SQLite asked, so it is never created or
    // written.
    if (database)
        flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;

    const int opened = SqliteLayer::below(layer)->xOpen(SqliteLayer::below(layer), name, real, flags, outFlags);
    if (opened != SQLITE_OK)
        return opened;
    if (database) {
        auto rollback = std::make_unique<Rollback>();
        // On refusal the real file is closed here and SQLite sees SQLITE_CANTOPEN; any reason load
        // recorded waits in ArchiveFileLayer for the caller.
        if (!rollback->load(name, sqlite3_filename_journal(name), real)) {
            real->pMethods->xClose(real);
            return SQLITE_CANTOPEN;
        }
        view->rollback = rollback.release();
    }
    file->pMethods = &ViewMethods;
    return SQLITE_OK;
}

// The journal is the view's to read: for SQLite there is none, so it neither
// tries to roll it back nor asks for leave to.
int layerAccess(sqlite3_vfs* layer, const char* name, int flags, int* result)
{
    static const char JournalSuffix[] = "-journal";
    const size_t length = std::strlen(name);
    const size_t suffixLength = sizeof JournalSuffix - 1;
    // A name longer than the suffix that ends in it, such as x.db-journal, is reported absent; a
    // name that is only "-journal" goes below.
    if (length > suffixLength && std::strcmp(name + length - suffixLength, JournalSuffix) == 0) {
        *result = 0;
        return SQLITE_OK;
    }
    return SqliteLayer::below(layer)->xAccess(SqliteLayer::below(layer), name, flags, result);
}

void registerLayer()
{
    // Registered once per process however many threads ask; the static struct stays registered for
    // the life of the process.
    static std::once_flag once;
    static sqlite3_vfs layer{};
    std::call_once(once, [] {
        SqliteLayer::registerOverDefault(layer, LayerName, RealFileOffset, layerOpen, layerAccess);
    });
}

} // namespace

namespace HotJournalView {

QString uriFor(const QString& path)
{
    registerLayer();
    // An absolute path, since a file URI needs one; the query names this layer for the driver's
    // URI option.
    QUrl uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    uri.setQuery(QStringLiteral("vfs=") + QLatin1String(LayerName));
    return QString::fromLatin1(uri.toEncoded());
}

} // namespace HotJournalView
