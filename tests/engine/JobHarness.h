#pragma once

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

class QTemporaryDir;

// What the engine tests share: settings that never touch the store, a job
// runner that spins the event loop until the thread has finished, a recorder of
// the job's signals, and file-tree helpers that read what landed on disk.
namespace JobHarness {

// A settings model with the values of an empty store, a small chunk (so that
// files span several chunks) and the destination given; it never saves.
std::unique_ptr<PreferencesModel> makePreferences(const QString& destination = QString(),
                                                  int destinationPreference = DestDiffDirectory);

// Starts the job and runs the event loop until its finished() has arrived (and
// every queued signal before it). False when it did not finish in time.
bool runJob(EngineClass& job, int timeoutMs = 120000);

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
// status (or file) text matching `text` for the `occurrence`-th time (1-based).
void cancelOnStatus(EngineClass& job, const QString& text, int occurrence = 1);
void cancelOnFile(EngineClass& job, const QString& text, int occurrence = 1);

// Builds an archive from paths with a real EncryptionClass run into folder;
// returns its path (empty when none was saved).
QString makeArchive(const QStringList& paths, const QString& folder, const QString& password,
                    PreferencesModel* prefs = nullptr);

// The stored versions of an archive (not deleted), keyed by stored file name.
QMap<QString, int> idsByName(const QString& archivePath, const QString& password);

// Every entry below root, not following links: relative path -> content
// (a link is recorded as "-> target", a folder as "<dir>").
QMap<QString, QByteArray> snapshot(const QString& root);
// Only the plain files below root, relative path -> content.
QMap<QString, QByteArray> filesBelow(const QString& root);

bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
// Bytes that neither compress nor repeat.
QByteArray randomBytes(int size, quint32 seed);
// Text-like bytes that compress well.
QByteArray textBytes(int size);

// Points TMPDIR or HOME at a folder for the lifetime of the object.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const QString& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray mbr_name;
    QByteArray mbr_old;
    bool mbr_had = false;
};

} // namespace JobHarness
