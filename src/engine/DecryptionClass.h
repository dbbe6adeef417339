#pragma once

#include "engine/EngineClass.h"
#include "engine/ExtractionWriter.h"

#include <optional>

class ExtractionFolders;

// Extracts the listed file ids (every stored file when the list is empty).
class DecryptionClass : public EngineClass
{
    Q_OBJECT

public:
    explicit DecryptionClass(QObject* parent = nullptr);
    ~DecryptionClass() override;

    void run() override;
    virtual void setTargetList(QList<qint64> ids);

    // The folder the last run extracted into (O); empty before a run and when
    // a whole archive gave no file to extract.
    QString outputFolder() const { return mbr_output_folder; }

protected:
    // Lists every version not deleted into mbr_target_ids; when the list
    // cannot be read to its end, a failure text that names the archive and
    // ends with what was done: partly, or nothing when no file was listed.
    bool listWholeArchive(const QString& partly, const QString& nothing);
    // The folder it was stored from and its name: what names a file to the user.
    static QString storedPathOf(const zekArchive::StoredEntry& entry);
    // The stored paths of versions, read anew (after a read that failed, say);
    // a version whose row cannot be read is named by its number.
    QStringList storedPaths(const QList<qint64>& ids);
    // The last failure as a clause of a failure text (without a full stop).
    QString failureClause() const;
    // Gives back the space of the versions the job removed, after their removal
    // committed; not after a stop request (the next delete or refresh does it).
    void compactArchive();

private:
    // What one run keeps from file to file.
    struct ExtractionRun;

    // Takes the versions whose store never completed out of mbr_target_ids and
    // returns their stored paths.
    QStringList dropIncompleteVersions();
    // The stored sub-folder of an entry below the output folder, one part per
    // level; false (with a failure text) when the entry must be refused.
    bool storedSubFolder(const zekArchive::StoredEntry& entry, QStringList& parts);
    QString extractionFailure(const QString& fileName, int result) const;
    QString destinationFailure(const QString& fileName, const QString& reason) const;
    QString nothingExtracted(const ExtractionFolders& folders) const;

    enum class Outcome { Placed, Failed, Stopped };
    // Extracts one version straight into the folder open as folderFd (named
    // folderPath), under the first free name from its own and with its stored
    // permission bits.
    Outcome extractEntry(qint64 id, const zekArchive::StoredEntry& entry, int folderFd, const QString& folderPath);
    // After a file's bytes were restored (result): the outcome when the file
    // is not to be named (stopped, or failed with its text), else nullopt once
    // the file's copying step is counted.
    std::optional<Outcome> afterRestore(int result, const QString& fileName);
    // The same for a small file: its bytes are restored here and the file is
    // made by writer, which reports a failure to make it later.
    Outcome handOverEntry(qint64 id, const zekArchive::StoredEntry& entry, std::shared_ptr<const Folder> folder,
                          const QString& folderPath, ExtractionWriter& writer);
    // Waits for writer and adds its failures to the failures, before the ones
    // added since the failure count was from (they are of later files).
    void settleWriterFailures(ExtractionWriter& writer, qsizetype from);
    // Holds the log events of the files writer has made since the last call.
    void holdWriterEvents(ExtractionWriter& writer);

    // The steps of a run. Lists the files to extract: true when that is the
    // whole archive.
    bool listTargets();
    QString destinationFolder() const;
    void extractTargets(ExtractionRun& run);
    // Extracts the file at index of the list; false when the run ends there.
    bool extractTarget(ExtractionRun& run, qsizetype index);
    void renewBatchWhenOld(ExtractionRun& run);
    // The destination, and a whole archive's own folder in it, for the first
    // file; false (with the failure text) when nothing can be extracted.
    bool openOutputFolder(ExtractionRun& run);
    // Reaches the file's folder and extracts the file there, or hands it over
    // to the writer.
    Outcome placeTarget(ExtractionRun& run, qsizetype index, const zekArchive::StoredEntry& entry,
                        const QStringList& parts, const QString& storedPath);
    // The failures gathered by folder, the versions deleted meanwhile and the
    // files whose rows could not be read.
    void reportGatheredFailures(const ExtractionRun& run);


    QString mbr_output_folder;
};

// Stores a new version of every listed file whose source changed since.
class FreshenClass : public DecryptionClass
{
    Q_OBJECT

public:
    explicit FreshenClass(QObject* parent = nullptr);
    ~FreshenClass() override;

    void run() override;
    bool writesToArchive() const override { return true; }

private:
    // True when a new version replaced the old one.
    bool refreshVersion(qint64 id);
};

// Deletes the listed file ids from the archive.
class DeleteClass : public DecryptionClass
{
    Q_OBJECT

public:
    explicit DeleteClass(QObject* parent = nullptr);
    ~DeleteClass() override;

    void run() override;
    bool writesToArchive() const override { return true; }
};
