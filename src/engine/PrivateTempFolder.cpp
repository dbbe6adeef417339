#include "engine/PrivateTempFolder.h"

#include "fs/Folder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace PrivateTempFolder {
namespace {

// Names of the form "quorvex-<uid>-<n>" tried once the plain name is taken.
constexpr int NameTries = 100;

// A place to make the folder in: an absolute path (a relative one would be
// the working folder) of a folder this user may write to.
bool isUsablePlace(const QString& place)
{
    if (place.isEmpty() || !QDir::isAbsolutePath(place))
        return false;
    const QByteArray encoded = QFile::encodeName(place);
    struct stat info {};
    return ::stat(encoded.constData(), &info) == 0 && S_ISDIR(info.st_mode)
           && ::access(encoded.constData(), W_OK | X_OK) == 0;
}

QStringList places()
{
    // Not QDir::tempPath(): it makes a relative TMPDIR one below the working
    // folder, and gives an empty path for a missing one.
    const QString tmpdir = qEnvironmentVariable("TMPDIR");
    QStringList list{tmpdir.isEmpty() ? QStringLiteral("/tmp") : tmpdir, qEnvironmentVariable("XDG_RUNTIME_DIR")};
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty() && QDir::isAbsolutePath(cache)) {
        QDir().mkpath(cache);
        list.append(cache);
    }
    return list;
}

// Makes the folder at path for this user only. Its mode is set through the
// folder just made, so the umask cannot leave it open and nothing put at the
// name meanwhile is changed.
void makeFolder(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), S_IRWXU) != 0)
        return;
    const Folder made = Folder::openNotFollowing(path);
    struct stat info {};
    if (made.isOpen() && ::fstat(made.fd(), &info) == 0 && info.st_uid == ::geteuid())
        (void)::fchmod(made.fd(), S_IRWXU);
}

} // namespace

bool isPrivate(const QString& path, uint ownerId)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
           && info.st_uid == ownerId && (info.st_mode & 07777) == S_IRWXU;
}

QString path()
{
    const uint me = uint(::geteuid());
    const QString name = QStringLiteral("quorvex-") + QString::number(me);
    for (const QString& place : places()) {
        if (!isUsablePlace(place))
            continue;
        const QDir dir(place);
        for (int n = 0; n < NameTries; ++n) {
            const QString candidate = dir.absoluteFilePath(n == 0 ? name : name + QLatin1Char('-') + QString::number(n));
            makeFolder(candidate);
            if (isPrivate(candidate, me))
                return candidate;
        }
    }
    return QString();
}

} // namespace PrivateTempFolder
