#pragma once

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

// Runs the real encryption job over targets into destination and returns the
// path of the archive it saved there (empty when none appeared).
QString buildArchive(PreferencesModel& prefs, const QStringList& targets, const QString& destination);

// Writes a file (making its folders) and sets its modification time when given.
bool writeFile(const QString& path, const QByteArray& bytes, const QDateTime& modified = QDateTime());

// The message boxes shown while a recorder lives; the real boxes come back after it.
struct ShownBox
{
    bool critical = false;
    QWidget* parent = nullptr;
    QString title;
    QString text;
};

class BoxRecorder
{
public:
    BoxRecorder();
    ~BoxRecorder();
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    QList<ShownBox> boxes;
};

// Resets every prompt hook when it goes out of scope.
class PromptHooksGuard
{
public:
    PromptHooksGuard() = default;
    ~PromptHooksGuard();
    PromptHooksGuard(const PromptHooksGuard&) = delete;
    PromptHooksGuard& operator=(const PromptHooksGuard&) = delete;
};

// The item reached from the tree's first top-level item by the given names.
QTreeWidgetItem* findItem(QTreeWidget* tree, const QStringList& names);
// "root/folder/file" texts of every item below item, depth first.
QStringList describe(QTreeWidgetItem* item, const QString& prefix = QString());

// Runs the event loop until done() holds or timeoutMs passes.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 30000);

// The id of the archive's newest row for the given stored file name, with its status.
struct StoredRow
{
    int id = 0;
    int status = 0;
};
QList<StoredRow> storedRows(const QString& archive, const QString& password, const QString& fileName);

} // namespace BrowserTestKit
