#pragma once

#include "archive/zekTarget.h"
#include "engine/EngineClass.h"

#include <memory>

// Stores the dropped paths: in a new archive saved in the destination folder
// (fromScratch), or in the archive opened by authenticate (toExistingFile).
class EncryptionClass : public EngineClass
{
    Q_OBJECT

public:
    explicit EncryptionClass(QObject* parent = nullptr);
    ~EncryptionClass() override;

    void run() override;
    void fromScratch();
    void toExistingFile();

    // Where fromScratch saved the new archive; empty when it saved nothing.
    QString savedArchivePath() const { return mbr_saved_path; }

private:
    // Walks mbr_targets and plans the steps and bytes (naming the folders it could
    // not read in one failure text); null when nothing is to be stored.
    std::unique_ptr<zekTarget> walkTargets();
    // Stores one (base path, file) pair of the walk; false when the loop must stop.
    bool storeItem(const QString& basePath, QFileInfo& info, bool addingToOpenArchive);
    // Stores every item the walk hands out; false when a stop request ended the loop.
    bool storeAll(zekTarget& walk, bool addingToOpenArchive);
    // One failure text naming folders the walk could not read.
    void reportUnreadable(const QStringList& folders);
    QString archiveBaseName() const;
    QString pickDestinationFolder();
    static QString fallbackFolder();
    void saveArchive(const QString& folder, const QString& baseName);
    // Copies the finished archive into folder under baseName, never replacing
    // anything; its path, or empty with a failure text.
    QString saveCopy(const QString& folder, const QString& baseName);
    // Hands the saved archive to the mail program; when that fails, keeps the
    // archive in the fallback folder and says so.
    void mailOrKeep(const QString& mailed, const QString& baseName);

    QString mbr_saved_path;
};
