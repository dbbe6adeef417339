#pragma once

#include <QString>

// A program killed in the middle of a write leaves a hot "-journal" beside the
// database: SQLite reads the file only after rolling the journal back, which
// writes to the file and needs leave to. This view shows the database as that
// rollback would leave it without writing anything and without a copy: the
// pages the journal holds are read from the journal, all others from the file,
// and the file ends where the journal says it ended.
namespace HotJournalView {

// The URI under which the SQLite driver reads the database at path through
// the view; open it read-only with the driver's URI option.
QString uriFor(const QString& path);

} // namespace HotJournalView
