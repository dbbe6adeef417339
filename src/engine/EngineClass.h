#pragma once

#include "archive/zekArchive.h"

#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>

class PreferencesModel;
class QLockFile;

// Returns base to the power of exponent (1 for an exponent of 0 or less).
int power(int base, int exponent);

// Base of the four jobs: one operation on one archive, run on a thread of its
// own, with a private temporary folder that goes away with the job.
class EngineClass : public QThread
{
    Q_OBJECT

public:
    explicit EngineClass(QObject* parent = nullptr);
    ~EngineClass() override;

    void run() override;

    // Whether the job writes to the archive authenticate opens (adds,
    // refreshes or deletes): one it could not write is refused at the open.
    virtual bool writesToArchive() const { return false; }

    bool setPreferences(PreferencesModel* prefs);
    // Checks the password on the caller's (the window's) thread; its log
    // event is written there only when that needs no wait, else by the job.
    bool authenticate(QString path, QString password);
    // Opens the archive on the job's thread and writes the events held for it.
    bool reopenArchive();
    // True once the mail program has the archive. Otherwise false, with why in
    // mbr_mail_failure (empty when a stop request ended the hand-off).
    bool DropToEmail(QString file);

    void getUniqueTempDirectory();
    void deleteTempDirectory();
    void deleteFiles(const QString& path);
    void deleteDirectories(const QString& path);
    // Whether path is the job's temporary folder or lies inside it.
    bool isInTempDirectory(const QString& path) const;

    bool copyFileToTemp(QString path);
    bool copyFolder(const QString& destination, const QString& source);
    bool copyFolderToTemp(QString path);

    // False when the job was handed a cipher or compression number this build
    // does not know: a failure text naming each such value is recorded and the
    // job is marked failed. The store jobs ask before they store anything.
    [[nodiscard]] bool knowsStoreNumbers();

    // Records in a stored version's row the job's compression type and its
    // first chosen cipher; false when the archive refused the statement.
    [[nodiscard]] bool recordStoredTypes(qint64 fileId);

    // Writes the log events held for the archive (the password check's, the
    // files the job made). A failure before the job's last try leaves them
    // held, and they wait for that try, so that the job does not wait again
    // and again on a lock another program keeps; the last try names it.
    void writeHeldEvents(bool lastTry);

    // The job's last step on its archive: the held events get their last
    // try, the connection closes with no change left half done in the file
    // (one that cannot be undone now is named, with its journal), and a
    // journal whose name could not be removed after a commit is named among
    // the failures.
    void closeJobArchive();

    // Asks a running job to stop and waits for its thread.
    void stopAndWait();

    // The failure texts the job collected; read them once the thread has finished.
    QStringList errors() const { return mbr_errors; }

    // The bytes the job has to process, as far as it knows now: its planned
    // total, and what files turned out to hold beyond it when they were read.
    qint64 totalBytes() const { return mbr_total_bytes.load() + mbr_archive.getUnplannedBytes(); }

public slots:
    void cancelOperation();

signals:
    void setCountOfFiles(int);
    void setStatus(QString);
    void setFile(QString);

public:
    std::atomic<int> mbr_status{0};
    int mbr_step_count = 0;
    int mbr_steps_done = 0;
    bool mbr_authenticated = false;
    QString mbr_archive_name;
    QList<qint64> mbr_target_ids;
    zekArchive mbr_archive;
    std::atomic<qint64> mbr_total_bytes{0};
    QDir* mbr_temp_dir = nullptr;
    // Marks mbr_temp_dir as in use for as long as this job has it.
    std::unique_ptr<QLockFile> mbr_temp_lock;
    QStringList mbr_errors;
    int mbr_compression_type = 1;
    int mbr_compression_strength = 9;
    QString mbr_password;
    QList<int> mbr_encryption_types{0};
    QString mbr_destination;
    QStringList mbr_targets;
    int mbr_chunk_size = 0;
    bool mbr_email = false;
    bool mbr_same_location = false;
    bool mbr_resolve_symlinks = true;
    bool mbr_logging = false;
    PreferencesModel* mbr_preferences = nullptr;
    QString mbr_archive_path;
    QString mbr_mail_failure;

protected:
    // The stored name of a version, for texts.
    QString storedFileName(qint64 id);

private:
    // A write of held events failed: the rest wait for the last try.
    bool mbr_events_deferred = false;
    // The failure text of an open of the archive at path that did not succeed:
    // what was found beside it, when that kept SQLite away, else the usual text.
    QString openFailure(const QString& path) const;
    // Why the mail script did not hand the archive over, from its exit code.
    static QString mailScriptFailure(int exitCode);
};
