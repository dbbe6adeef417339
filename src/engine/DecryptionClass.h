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
    virtual void setTargetList(QList<int> ids);

    // The folder the last run extracted into (O); empty before a run.
    QString outputFolder() const { return mbr_output_folder; }

protected:
    // The stored name of a version, for failure texts.
    QString storedFileName(int id);

private:
    // The folder below the output folder that a stored entry extracts into, made
    // on the way; empty (with a failure text) when the entry must be refused.
    QString entryFolder(const QString& output, const QString& basePath, const QString& folderPath,
                        const QString& fileName);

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

private:
    void refreshVersion(int id, int cipher);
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
