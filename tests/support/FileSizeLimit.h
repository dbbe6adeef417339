#pragma once

#include <sys/resource.h>

// Lets no file of this process grow beyond a size while the object lives: the
// kernel then refuses the write as a full disk does (with its own reason).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool isActive() const { return mbr_active; }

private:
    rlimit mbr_old{};
    void (*mbr_old_handler)(int) = nullptr;
    bool mbr_active = false;
};
