#pragma once

#include "engine/EngineClass.h"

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
    // The stored name of a version, for failure texts.
    QString storedFileName(qint64 id);
    // Gives back the space of the versions the job removed, after their removal
    // committed; not after a stop request (the next delete or refresh does it).
    void compactArchive();

private:
    // Takes the versions whose store never completed out of mbr_target_ids and
    // returns their stored paths.
    QStringList dropIncompleteVersions();
    // Makes the whole archive's output folder below destination under the first
    // free name; empty when none can be made.
    QString takeOutputFolder(const QString& destination);
    // The folder below the output folder that a stored entry extracts into, made
    // on the way (the folders made are added to madeFolders); empty (with a
    // failure text) when the entry must be refused.
    QString entryFolder(const QString& output, const QString& basePath, const QString& folderPath,
                        const QString& fileName, QStringList& madeFolders);
    QString extractionFailure(const QString& fileName, int result) const;
    QString destinationFailure(const QString& fileName, const QString& reason) const;

    enum class Outcome { Placed, Failed, Stopped };
    // Extracts one version straight into its folder below output, under the
    // first free name from its own and with its stored permission bits; the
    // folders made for it are added to madeFolders.
    Outcome extractEntry(qint64 id, const zekArchive::StoredEntry& entry, const QString& output,
                         QStringList& madeFolders);

    QString mbr_output_folder;
    // The folder entryFolder checked and made last.
    QString mbr_checked_folder;
};

// Stores a new version of every listed file whose source changed since.
class FreshenClass : public DecryptionClass
{
    Q_OBJECT

public:
    explicit FreshenClass(QObject* parent = nullptr);
    ~FreshenClass() override;

    void run() override;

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
};
