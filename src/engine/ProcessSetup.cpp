/*
 * Ignores SIGXFSZ, so oversized writes fail with an error instead.
 */
#include "engine/ProcessSetup.h"

#include <csignal>

namespace ProcessSetup {

void prepareProcess()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace ProcessSetup
