#pragma once

#include "engine/EngineClass.h"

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
};
