#pragma once

#include <QCoreApplication>
#include <QString>

// Tells, before any password is asked for, whether a file can be opened as an
// archive at all: a missing file or one that is not an archive would otherwise
// fail every password the user tries.
class ArchiveProbe
{
    Q_DECLARE_TR_FUNCTIONS(ArchiveProbe)

public:
    // Why the file at path can never be opened as an archive, whatever the
    // password; empty when it looks like one (the password decides the rest).
    // Neither the file nor a journal beside it is ever changed.
    static QString problem(const QString& path);
};
