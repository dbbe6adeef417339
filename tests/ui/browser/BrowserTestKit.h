#pragma once

#include "PromptRecorder.h"
#include "TestFiles.h"
#include "TestWait.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class PreferencesModel;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// What the browser tests share: settings, real archives made by the real
// encryption job, the message boxes shown, and small tree look-ups.
namespace BrowserTestKit {

inline const QString MacAddress = QStringLiteral("00:11:22:33:44:55");

// A settings model for tests: a known hardware address, small chunks so that
// files span several of them, and nothing written to the store at exit.
std::unique_ptr<PreferencesModel> makePreferences(const QString& passphrase, bool logging);

// Runs the real encryption job over targets into destination (made when
// missing) and returns the path of the archive it saved there (empty when none
// appeared).
QString buildArchive(PreferencesModel& prefs, const QStringList& targets, const QString& destination);

// Files, and waiting with the event loop, are the shared helpers; the message
// boxes are recorded with PromptRecorder.
using TestFiles::writeFile;
using TestWait::waitFor;

// The item reached from the tree's first top-level item by the given names.
QTreeWidgetItem* findItem(QTreeWidget* tree, const QStringList& names);
// "root/folder/file" texts of every item below item, depth first.
QStringList describe(QTreeWidgetItem* item, const QString& prefix = QString());
// The names leading from the root to a file dropped by itself: it is stored
// with no base path, so it hangs below its whole folder path.
QStringList lonePath(const QString& file);
// The archive id an item carries: the file's row, 0 for the root and folders.
qint64 idOf(const QTreeWidgetItem* item);

// Every row the archive holds for the given stored file name, oldest first:
// its id and its status.
struct StoredRow
{
    qint64 id = 0;
    int status = 0;
};
QList<StoredRow> storedRows(const QString& archive, const QString& password, const QString& fileName);

} // namespace BrowserTestKit
