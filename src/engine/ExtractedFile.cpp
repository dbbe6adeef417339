#include "engine/ExtractedFile.h"

#include "engine/TakenPath.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Folder entries hold at most 255 bytes; a longer name keeps a short stand-in
// in its temporary name.
constexpr int LongestNameInTemporaryName = 200;
constexpr int CreateAttempts = 100;

QString randomSuffix()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    for (int i = 0; i < 6; ++i)
        suffix += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
    return suffix;
}

// Qt keeps each class's read, write and execute bits in a hexadecimal digit
// of its own (owner 0x7000, group 0x70, other 0x7).
mode_t modeBits(QFile::Permissions permissions)
{
    const int flags = permissions.toInt();
    return mode_t(((flags >> 12) & 7) << 6 | ((flags >> 4) & 7) << 3 | (flags & 7));
}

enum class Renamed { Done, Taken, Unsupported, Failed };

// Renames without ever replacing what stands at to: the kernel's no-replace
// rename, or where the file system lacks it, a hard link and an unlink. error
// is the system's error number of a failure.
Renamed renameWithoutReplacing(const QByteArray& from, const QByteArray& to, int& error)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return Renamed::Done;
    error = errno;
    if (error == EEXIST)
        return Renamed::Taken;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
        return Renamed::Failed;
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return Renamed::Done;
    }
    error = errno;
    if (error == EEXIST)
        return Renamed::Taken;
    return error == EPERM || error == EOPNOTSUPP ? Renamed::Unsupported : Renamed::Failed;
}

} // namespace

ExtractedFile::ExtractedFile(const QString& folder, const QString& name, QFile::Permissions mode)
    : mbr_folder(folder)
    , mbr_name(name)
{
    const QString stem =
        QFile::encodeName(name).size() <= LongestNameInTemporaryName ? name : QStringLiteral("quorvex");
    const mode_t bits = modeBits(mode);
    for (int attempt = 0; attempt < CreateAttempts; ++attempt) {
        const QString candidate = folder + QStringLiteral("/.") + stem + QLatin1Char('.') + randomSuffix();
        const int fd = ::open(QFile::encodeName(candidate).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits);
        if (fd < 0) {
            const int error = errno;
            mbr_error = qt_error_string(error);
            if (error == EEXIST)
                continue;
            return;
        }
        mbr_temp_path = candidate;
        // Unbuffered: every chunk goes to the system as it comes, whole.
        if (!mbr_file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            mbr_error = mbr_file.errorString();
            ::close(fd);
            discard();
        }
        return;
    }
}

ExtractedFile::~ExtractedFile()
{
    if (mbr_placed_path.isEmpty())
        discard();
}

void ExtractedFile::discard()
{
    mbr_file.close();
    if (!mbr_temp_path.isEmpty())
        ::unlink(QFile::encodeName(mbr_temp_path).constData());
    mbr_temp_path.clear();
}

QString ExtractedFile::nextCandidate(const QString& path)
{
    const QFileInfo taken(path);
    return taken.path() + QLatin1Char('/') + taken.baseName() + QStringLiteral("_1.") + taken.completeSuffix();
}

bool ExtractedFile::place()
{
    if (mbr_temp_path.isEmpty())
        return false;
    // A write the file system refused may show only when the file is closed.
    mbr_file.close();
    if (mbr_file.error() != QFileDevice::NoError) {
        mbr_error = mbr_file.errorString();
        discard();
        return false;
    }

    const QByteArray from = QFile::encodeName(mbr_temp_path);
    QString target = mbr_folder + QLatin1Char('/') + mbr_name;
    int error = 0;
    for (;;) {
        switch (renameWithoutReplacing(from, QFile::encodeName(target), error)) {
        case Renamed::Done:
            mbr_placed_path = target;
            mbr_temp_path.clear();
            return true;
        case Renamed::Taken:
            target = nextCandidate(target);
            continue;
        case Renamed::Unsupported:
            // Neither kind of no-replace rename: look first, then rename.
            if (isPathTaken(target)) {
                target = nextCandidate(target);
                continue;
            }
            if (::rename(from.constData(), QFile::encodeName(target).constData()) == 0) {
                mbr_placed_path = target;
                mbr_temp_path.clear();
                return true;
            }
            error = errno;
            [[fallthrough]];
        case Renamed::Failed:
            mbr_error = qt_error_string(error);
            discard();
            return false;
        }
    }
}
