#pragma once

#include <QString>
#include <QStringList>

// What another user can put beside an archive, where SQLite looks for its side
// files ("-journal", "-wal", "-shm"), and another program's database in
// write-ahead-log mode.
namespace ArchiveNeighbours {

// Adds the columns "suffix", "kind" and "said" (what the refusal calls the
// thing) to the current _data table, and a row for every side-file name and
// every kind: a FIFO, a link to a file, a dangling link, a folder; and, at
// the journal's name, a file its user may not read (not when run as root).
void addTable();

// Puts a thing of kind (as addTable names them) at path; false when it could
// not. A link points at a file beside it that holds "not a journal".
bool plant(const QString& path, const QString& kind);

// True when what is at path is still the kind that was planted (never
// replaced, removed or followed into).
bool isStill(const QString& path, const QString& kind);

// Makes an SQLite database in write-ahead-log mode at path and closes it, so
// that its "-wal" and "-shm" are gone; false unless the header then says so.
bool makeWriteAheadLogDatabase(const QString& path);

// Every name in folder, hidden ones too, sorted.
QStringList entriesOf(const QString& folder);

} // namespace ArchiveNeighbours
