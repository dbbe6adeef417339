#pragma once

#include "ScopedEnv.h"
#include "TestFiles.h"
#include "TestWait.h"

#include "engine/EngineClass.h"
#include "preferences/PreferencesModel.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class DecryptionClass;
class QTemporaryDir;

// What the engine tests share: settings that never touch the store, a job
// runner that spins the event loop until the thread has finished, a recorder of
// the job's signals, and file-tree helpers that read what landed on disk.
namespace JobHarness {

// A settings model with the values of an empty store, a small chunk (so that
// files span several chunks) and the destination given; it never saves.
std::unique_ptr<PreferencesModel> makePreferences(const QString& destination = QString(),
                                                  int destinationPreference = DestDiffDirectory);

// Starting a job and waiting for its end, and the file helpers, are the shared ones.
using TestWait::runJob;
using TestWait::runJobs;
using TestFiles::randomBytes;
using TestFiles::readFile;
using TestFiles::writeFile;

// Records setStatus and setFile in the order they arrive on the test's thread.
class SignalLog : public QObject
{
    Q_OBJECT
public:
    explicit SignalLog(EngineClass& job);
    QStringList statuses;
    QStringList files;
};

// Calls cancelOperation() on the job's own thread the moment the job emits a
// status text matching `text` for the `occurrence`-th time (1-based).
void cancelOnStatus(EngineClass& job, const QString& text, int occurrence = 1);
// Runs action on the job's own thread the moment the job names the file `text`.
void onFile(EngineClass& job, const QString& text, std::function<void()> action);
// Runs action on the job's own thread the moment the job emits the status
// text `text` for the `occurrence`-th time (1-based).
void onStatus(EngineClass& job, const QString& text, int occurrence, std::function<void()> action);

// Builds an archive from paths with a real EncryptionClass run into folder;
// returns its path (empty when none was saved).
QString makeArchive(const QStringList& paths, const QString& folder, const QString& password,
                    PreferencesModel* prefs = nullptr);

// An extraction of the archive into dest, set up as its owners do it (settings,
// password, the check on the test's thread): the picked ids, or the whole
// archive when none are given. Null when the password does not open it.
std::unique_ptr<DecryptionClass> extractJob(PreferencesModel* prefs, const QString& archivePath,
                                            const QString& password, const QString& dest,
                                            const QList<qint64>& ids = {});

// The stored versions of an archive (not deleted), keyed by stored file name.
QMap<QString, qint64> idsByName(const QString& archivePath, const QString& password);

// The cipher and compression type recorded with a stored version; -1 for both
// when the password does not open the archive.
struct StoredTypes
{
    int cipher = -1;
    int compression = -1;
};
StoredTypes storedTypes(const QString& archivePath, const QString& password, qint64 id);

// The "/folder/name" entries of the archive's listing, as the archive tree gets
// them, sorted; a version never stored whole as "/folder/name (not stored)";
// {"<not opened>"} when the password does not open it.
QStringList listing(const QString& archivePath, const QString& password);

// Every entry below root, not following links: relative path -> content
// (a link is recorded as "-> target", a folder as "<dir>", a FIFO or other
// special file as "<special>").
QMap<QString, QByteArray> snapshot(const QString& root);
// Only the plain files below root, relative path -> content.
QMap<QString, QByteArray> filesBelow(const QString& root);

// Text-like bytes that compress well.
QByteArray textBytes(int size);

// Points TMPDIR or HOME at a folder for the lifetime of the object.
using ::ScopedEnv;

} // namespace JobHarness
