#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

// Files for the tests: writing and reading whole files, generated contents,
// and what landed below a folder.
namespace TestFiles {

// Writes bytes to path, making its folders first, and sets the file's
// modification time when one is given. False when any step failed.
bool writeFile(const QString& path, const QByteArray& bytes, const QDateTime& modified = QDateTime());
// The whole file; empty when it cannot be read.
QByteArray readFile(const QString& path);
// The permission bits (setuid, setgid and sticky among them) of what path
// leads to, as the octal mode a user knows them by; -1 when there is nothing.
int modeOf(const QString& path);

// Bytes that neither compress nor repeat, the same for the same seed.
QByteArray randomBytes(int size, quint32 seed);

// `size` bytes whose bzip2 stream is exactly `size` bytes long too (a run of
// words, then noise), for a size of 146 or 4,096; empty for any other size.
QByteArray bzip2ToItsOwnLength(int size);

// bzip2 streams far smaller than what they restore to, made with
// "head -c N /dev/zero | bzip2 -9": 79 bytes that give 64 MiB of zero bytes,
// and 112 bytes that give 128 MiB.
QByteArray zeroBomb64MiB();
QByteArray zeroBomb128MiB();

// The bytes this process has handed to write() so far (wchar of
// /proc/self/io: every thread, every file, whatever file system it is on);
// -1 when it cannot be read.
qint64 bytesWrittenSoFar();

// Every plain file below root (hidden ones too) as "relative/path" -> bytes.
// A link to a file counts with the bytes it leads to.
QMap<QString, QByteArray> treeContents(const QString& root);

// The .enc files directly inside folder, by name.
QStringList archivesIn(const QString& folder);

// What the jobs left in the user's private temporary folder: every "QuorvexTempDir_*" entry
// (folder or not, hidden or not), by name.
QStringList jobTempFolders();

} // namespace TestFiles
