/*
 * Whole-file reads and writes, generated contents and folder listings for tests. writeFile and
 * readFile underlie the other helpers here and in the rest of the test support; modeOf,
 * bytesWrittenSoFar and treeContents observe what the program left; randomBytes and the bzip2
 * streams feed it input; archivesIn and jobTempFolders list its outputs by name.
 */
#include "TestFiles.h"

#include "engine/PrivateTempFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <sys/stat.h>

namespace TestFiles {

bool writeFile(const QString& path, const QByteArray& bytes, const QDateTime& modified)
{
    // The mkpath result is not checked; a folder that could not be made shows up as the open
    // failing.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    // Written out first: a later flush would stamp the file with the current time.
    if (!file.flush())
        return false;
    // A default QDateTime is invalid, so the time is only set when the caller gave one.
    if (modified.isValid() && !file.setFileTime(modified, QFileDevice::FileModificationTime))
        return false;
    file.close();
    return true;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

int modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // 07777 keeps setuid, setgid and sticky with the rights: a plain file with st_mode 0100644
    // gives 0644, which is 420 as an int.
    return int(info.st_mode & 07777);
}

QByteArray randomBytes(int size, quint32 seed)
{
    // Seeded, so one seed always gives the same sequence; bounded(256) yields 0 to 255 for each
    // byte.
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = static_cast<char>(generator.bounded(256));
    return bytes;
}

qint64 bytesWrittenSoFar()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

QByteArray zeroBomb64MiB()
{
    return QByteArray::fromHex("425a68393141592653590e09e2df015f8e4000c0000008200030804d4642a025a90a80973141592653"
                               "59bc04b5c300a275c000c0000008200020a40836328a884d2a2a2138bb9229c2848500bb83e8");
}

QByteArray zeroBomb128MiB()
{
    return QByteArray::fromHex("425a68393141592653590e09e2df015f8e4000c0000008200030804d4642a025a90a80973141592653"
                               "590e09e2df015f8e4000c0000008200030804d4642a025a90a809731415926535981f39ae30144e7400"
                               "0c4000008200030cc0529a65454426c5515109e2ee48a70a1214b8fa842");
}

QMap<QString, QByteArray> treeContents(const QString& root)
{
    QMap<QString, QByteArray> contents;
    const QDir base(root);
    // Subdirectories are walked; only files are listed, so folders themselves never appear as
    // keys.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are relative to root: root/a/b.txt becomes "a/b.txt".
        contents.insert(base.relativeFilePath(path), readFile(path));
    }
    return contents;
}

QStringList archivesIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.enc")}, QDir::Files, QDir::Name);
}

QStringList jobTempFolders()
{
    // Files as well as folders match, so a leftover that is not a folder is reported too.
    return QDir(PrivateTempFolder::path()).entryList({QStringLiteral("QuorvexTempDir_*")},
                                  QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace TestFiles
