#pragma once

#include "fs/Folder.h"

#include <QString>
#include <QStringList>

#include <vector>

// The folders an extraction writes into. The destination the user chose is
// opened once; every folder below it is reached from the descriptor of the
// folder above, one level at a time, never through a symbolic link, and the
// files are made relative to the descriptor of their folder. A folder swapped
// for a link after it was reached therefore takes nothing written through it:
// what is written goes into the folder that was reached, or nowhere.
//
// The folders of the last file stay open for the next one (the files of one
// folder come one after the other), down to a limited depth so that a deep
// stored path does not use up the process's descriptors.
class ExtractionFolders
{
public:
    enum class Failure {
        None,
        Link,   // a symbolic link stands where a folder must go
        NotMade // the folder cannot be made or opened
    };

    ExtractionFolders() = default;
    ~ExtractionFolders();
    ExtractionFolders(const ExtractionFolders&) = delete;
    ExtractionFolders& operator=(const ExtractionFolders&) = delete;

    // Opens the folder the user chose, making it first when it is missing. A
    // link in its path is followed: the path is the user's own choice.
    [[nodiscard]] bool openDestination(const QString& path);
    bool isDestinationOpen() const { return mbr_destination.isOpen(); }

    // Makes the first free of name, name_1, name_2, ... in the destination and
    // extracts into it from then on; false when none can be made.
    [[nodiscard]] bool takeOutputFolder(const QString& name);
    // Extracts straight into the destination.
    void useDestinationAsOutput();
    bool hasOutput() const { return mbr_output.isOpen(); }
    QString outputPath() const { return mbr_output_path; }
    // Removes the folder takeOutputFolder made while it is still empty, so that
    // the next file takes one anew.
    void giveBackEmptyOutputFolder();

    // The folder parts below the output folder, reached one level at a time and
    // made where missing: its descriptor, owned by this object and valid until
    // the next call, or -1 (see failure()).
    int reach(const QStringList& parts);
    QString reachedPath() const { return mbr_reached_path; }
    // Whether the last reach opened a folder anew (its descriptor is then not
    // the one an earlier reach gave), and whether it made one.
    bool lastReachOpenedFolders() const { return mbr_first_made < mbr_chain.size(); }
    bool lastReachMadeFolders() const;
    // Removes again, innermost first, the folders the last reach made, where
    // nothing has been put into them meanwhile.
    void removeFoldersMadeByLastReach();

    // Why the last call failed: the folder it concerns and the system's error.
    Failure failure() const { return mbr_failure; }
    QString failedFolder() const { return mbr_failed_folder; }
    QString failureReason() const;

private:
    struct Level
    {
        QString name;
        Folder folder; // closed to spare descriptors
        bool made = false;
    };

    const Folder& parent(std::size_t level) const;
    void truncateChain(std::size_t levels);
    bool fail(Failure failure, const QString& folder, int error);
    void closeOutput();

    Folder mbr_destination;
    QString mbr_destination_path;
    Folder mbr_output;
    QString mbr_output_path;
    QString mbr_output_name; // set while the output folder is one takeOutputFolder made
    std::vector<Level> mbr_chain;
    std::size_t mbr_first_made = 0;
    QString mbr_reached_path;
    Failure mbr_failure = Failure::None;
    QString mbr_failed_folder;
    int mbr_error = 0;
};
