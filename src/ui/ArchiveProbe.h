#pragma once

#include <QCoreApplication>
#include <QString>

class QWidget;

// Tells, before any password is asked for, whether a file can be opened as an
// archive at all: a missing file or one that is not an archive would otherwise
// fail every password the user tries.
class ArchiveProbe
{
    Q_DECLARE_TR_FUNCTIONS(ArchiveProbe)

public:
    // Why the file at path can never be opened as an archive, whatever the
    // password; empty when it looks like one (the password decides the rest).
    // Neither the file nor a journal beside it is ever changed, and nothing
    // is made beside it.
    static QString problem(const QString& path);

    // True when the file looks like an archive; otherwise says why in a
    // critical box "Quor Vex" over parent, once, and returns false.
    static bool canBeOpened(QWidget* parent, const QString& path);
};
