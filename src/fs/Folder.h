#pragma once

#include <QString>

#include <functional>

#include <sys/stat.h>
#include <sys/types.h>

// A folder held open by its descriptor. Reached once, it stays the folder it
// was: a folder below it is opened, made, looked at or removed relative to it,
// never by a path, and never through a link, so a folder swapped for a link
// meanwhile takes nothing done through this one. Only the user's own path is
// opened by its text (see open()). Closed when the object goes.
class Folder
{
public:
    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // The folder at path, the links in it followed: the path is the user's own
    // choice. Nothing but a folder is opened, so a pipe put there cannot block.
    static Folder open(const QString& path);
    // The same for a path as the file system names it.
    static Folder open(const QByteArray& encodedPath);
    // The folder at path, its last part not followed when it is a link.
    static Folder openNotFollowing(const QString& path);
    // A descriptor of its own for the folder open as fd.
    static Folder duplicateOf(int fd);

    bool isOpen() const { return mbr_fd >= 0; }
    int fd() const { return mbr_fd; }
    // The system's error number of the open, duplicate or call that failed last.
    int error() const { return mbr_error; }

    // Whether path (its links followed) leads to this very folder now.
    bool isAt(const QString& path) const;
    // Where this folder is now, whatever was done to its path since it was
    // opened; empty when that cannot be told (or it was removed).
    QString currentPath() const;

    // The folder name directly in this one; not open (error() tells why) when
    // it is missing, not a folder or a link.
    Folder openBelow(const QString& name) const;
    // Makes the folder name directly in this one: 0 or the system's error
    // number (EEXIST when something stands there).
    int makeBelow(const QString& name, mode_t mode) const;
    // Removes the empty folder name directly in this one: 0 or the system's
    // error number (a link or a file there stays).
    int removeBelow(const QString& name) const;
    // Whether a symbolic link stands at name directly in this one.
    bool isLinkBelow(const QString& name) const;
    // What stands at name (a file system's own name, as a listing gives it),
    // directly in this one, a link taken for what it leads to when
    // followLink; false, with errno, when it cannot be looked at.
    bool lookAt(const char* name, struct stat& info, bool followLink) const;
    // Hands every name in the folder (not "." nor "..") to take, as the file
    // system gives them; false, with errno, when it cannot be listed.
    bool list(const std::function<void(const char* name)>& take) const;

private:
    explicit Folder(int fd, int error)
        : mbr_fd(fd)
        , mbr_error(error)
    {
    }
    void close();

    int mbr_fd = -1;
    int mbr_error = 0;
};
