/*
 * Sets an environment variable for the object's lifetime and restores, or removes, what was there
 * before.
 */
#include "ScopedEnv.h"

#include <QtGlobal>

ScopedEnv::ScopedEnv(const char* name, const QString& value)
    : mbr_name(name)
{
    // Unset and set-but-empty are told apart, so an empty variable comes back empty rather than
    // removed.
    mbr_had = qEnvironmentVariableIsSet(name);
    mbr_old = qgetenv(name);
    qputenv(name, value.toLocal8Bit());
}

ScopedEnv::~ScopedEnv()
{
    if (mbr_had)
        qputenv(mbr_name.constData(), mbr_old);
    else
        qunsetenv(mbr_name.constData());
}
