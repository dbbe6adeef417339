#include "FileSizeLimit.h"

#include <csignal>

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    getrlimit(RLIMIT_FSIZE, &mbr_old);
    // The default action of the signal sent with the refusal ends the process.
    mbr_old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = mbr_old;
    limit.rlim_cur = bytes;
    mbr_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &mbr_old);
    std::signal(SIGXFSZ, mbr_old_handler);
}
