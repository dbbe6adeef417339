/*
 * Opens a file to be stored, read-only, and sorts the result into Opened, Missing, CannotOpen or
 * NotAFile, with a reason text. An optional process-wide Fence is asked twice: once on a stat
 * before any open, and again on the opened descriptor's status. The status taken at open is kept,
 * so recheck() can tell whether the file changed while it was stored and readFullAt() reads no
 * further than the size recorded.
 */
#include "fs/SourceFile.h"

#include "fs/FileIo.h"
#include "fs/FileKind.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Not owned here; open() loads it at each call, so a fence set later applies only to opens made
// after.
std::atomic<const SourceFile::Fence*> fenceInPlace{nullptr};

} // namespace

void SourceFile::setFence(const Fence* fence)
{
    fenceInPlace.store(fence);
}

SourceFile::~SourceFile()
{
    close();
}

// The source is left holding -1, so its destructor closes nothing.
SourceFile::SourceFile(SourceFile&& other) noexcept
    : mbr_outcome(other.mbr_outcome)
    , mbr_fd(std::exchange(other.mbr_fd, -1))
    , mbr_status(other.mbr_status)
    , mbr_reason(std::move(other.mbr_reason))
{
}

SourceFile& SourceFile::operator=(SourceFile&& other) noexcept
{
    if (this != &other) {
        close();
        mbr_outcome = other.mbr_outcome;
        mbr_fd = std::exchange(other.mbr_fd, -1);
        mbr_status = other.mbr_status;
        mbr_reason = std::move(other.mbr_reason);
    }
    return *this;
}

void SourceFile::close()
{
    if (mbr_fd >= 0)
        ::close(mbr_fd);
    mbr_fd = -1;
}

SourceFile SourceFile::open(const QString& path, bool followLinks)
{
    SourceFile source;
    const QByteArray name = QFile::encodeName(path);
    const Fence* fence = fenceInPlace.load();
    // An empty refusal lets the file through; any other text makes the outcome NotAFile, with the
    // status seen kept.
    const auto fenced = [&](const struct stat& status) {
        source.mbr_reason = fence ? fence->refusal(name, status) : QString();
        if (source.mbr_reason.isEmpty())
            return false;
        source.mbr_outcome = Outcome::NotAFile;
        source.mbr_status = status;
        return true;
    };
    // Looked at without an open: opening one of them is already harmful.
    struct stat looked {};
    // A failed stat skips this check; the open below then reports the error.
    if (fence && (followLinks ? ::stat(name.constData(), &looked) : ::lstat(name.constData(), &looked)) == 0
        && fenced(looked))
        return source;
    // O_NONBLOCK keeps opening a FIFO from waiting for a writer before its kind can be checked.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    int fd = -1;
    do {
        fd = ::open(name.constData(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        struct stat seen {};
        // A link where a file was, not to be followed: named for what it is.
        if (error == ELOOP && !followLinks && ::lstat(name.constData(), &seen) == 0 && S_ISLNK(seen.st_mode)) {
            source.mbr_outcome = Outcome::NotAFile;
            source.mbr_status = seen;
            source.mbr_reason = FileKind::notAFile(seen.st_mode);
            return source;
        }
        // Only ENOENT counts as Missing; every other error is CannotOpen.
        source.mbr_outcome = error == ENOENT ? Outcome::Missing : Outcome::CannotOpen;
        source.mbr_reason = qt_error_string(error);
        return source;
    }
    source.mbr_fd = fd;
    if (::fstat(fd, &source.mbr_status) != 0) {
        source.mbr_outcome = Outcome::CannotOpen;
        source.mbr_reason = qt_error_string(errno);
        source.close();
        return source;
    }
    // Asked again on what was actually opened, which may differ from what was stat'ed before. The
    // descriptor goes to the fence, and this object keeps none.
    if (fenced(source.mbr_status)) {
        fence->keep(std::exchange(source.mbr_fd, -1));
        return source;
    }
    if (!S_ISREG(source.mbr_status.st_mode)) {
        source.mbr_outcome = Outcome::NotAFile;
        source.mbr_reason = FileKind::notAFile(source.mbr_status.st_mode);
        source.close();
        return source;
    }
    source.mbr_outcome = Outcome::Opened;
    return source;
}

QString SourceFile::notAFileText() const
{
    return tr("it is %1").arg(mbr_reason);
}

QString SourceFile::changedWhileStoredText()
{
    return tr("it changed while it was being stored");
}

SourceFile::Recheck SourceFile::recheck()
{
    struct stat now {};
    if (::fstat(mbr_fd, &now) != 0) {
        mbr_reason = qt_error_string(errno);
        // The recorded status stays as it was, so a later recheck still compares against the last
        // good one.
        return Recheck::Unknown;
    }
    const auto sameTime = [](const struct timespec& a, const struct timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    // The change time also moves for a write that keeps the size and puts the
    // modification time back.
    const bool same = now.st_size == mbr_status.st_size && sameTime(now.st_mtim, mbr_status.st_mtim)
                      && sameTime(now.st_ctim, mbr_status.st_ctim);
    // The next recheck compares against this status, and readFullAt's limit moves with the new
    // size.
    mbr_status = now;
    return same ? Recheck::Same : Recheck::Changed;
}

qint64 SourceFile::readFullAt(char* data, qint64 max, qint64 offset)
{
    // With size 100, offset 60 and max 64, at most 40 bytes are read; an offset at or past the
    // size reads nothing.
    const qint64 left = qint64(mbr_status.st_size) - offset;
    if (left <= 0)
        return 0;
    const qint64 got = FileIo::readFullAt(mbr_fd, data, std::min(max, left), offset);
    if (got < 0)
        mbr_reason = qt_error_string(errno);
    return got;
}
