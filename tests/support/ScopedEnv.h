#pragma once

#include <QByteArray>
#include <QString>

// Sets an environment variable (TMPDIR, HOME, XDG_...) for the lifetime of the
// object and puts back what was there before.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const QString& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray mbr_name;
    QByteArray mbr_old;
    bool mbr_had = false;
};
