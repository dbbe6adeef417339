#pragma once

// What the main window tests share: answered prompts, a fake hardware-address
// tool, a clean settings store, synthetic drops and waiting for jobs.

#include "engine/MessagePrompt.h"
#include "ui/UiPrompts.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

class MainWindowClass;
class QWidget;

namespace MainWindowHarness {

inline const QString FakeHardwareAddress = QStringLiteral("00:1B:63:84:45:E6");

struct Box {
    MessagePrompt::Kind kind;
    QWidget* parent;
    QString title;
    QString text;
};

struct FolderQuestion {
    QWidget* parent;
    QString caption;
    QString dir;
};

// Answers every file dialog and password prompt from queues the test fills and
// records every message box. A question with no answer queued is answered
// "cancelled" and counted as unexpected, so a test can never block.
class Prompts
{
public:
    Prompts();
    ~Prompts();

    // Folder dialogs, answered in order; "" answers as a cancelled dialog.
    QStringList folderAnswers;
    QList<FolderQuestion> folderQuestions;

    // File choosers (the menu requests), answered in order.
    QList<QStringList> fileAnswers;
    QStringList fileCaptions;
    QStringList fileFilters;

    // Passwords: by the archive's file name when one is given, else in order.
    // A null QString answers as a cancelled prompt.
    QMap<QString, QString> passwordsByFile;
    QStringList passwordAnswers;
    QList<UiPrompts::PasswordRequest> passwordRequests;

    QList<Box> boxes;
    int unexpected = 0;

    // Every question and box in the order they came: "folder", "files",
    // "password:<file name>", "box:<text>".
    QStringList log;

    QStringList boxTexts() const;
};

// Points the program at a hardware-address tool of ours (a shell script that
// prints FakeHardwareAddress) and, when given, a mail script that copies the
// archive it is handed into mailFolder under its own name.
class FakeTools
{
public:
    explicit FakeTools(const QString& mailFolder = QString());
    ~FakeTools();

    QString dir() const { return mbr_dir.path(); }

private:
    QTemporaryDir mbr_dir;
};

// Names the settings store as the window does and empties it.
void clearSettings();

// A drop of local paths (or any URLs) as the window system delivers it.
void drop(QWidget* target, const QList<QUrl>& urls);
void dropPaths(QWidget* target, const QStringList& paths);
// Whether a drag carrying these URLs (or plain text when empty) is accepted.
bool dragAccepted(QWidget* target, const QList<QUrl>& urls);

// Spins the event loop until every progress dialog of the window reports done.
bool waitForJobs(MainWindowClass& window, int timeoutMs = 120000);

// Files for the tests: text, bytes from a fixed seed, and a tree.
void writeFile(const QString& path, const QByteArray& contents);
QByteArray pseudoRandomBytes(int size, quint32 seed);
QByteArray readFile(const QString& path);

// Every file below root as "relative/path" -> bytes.
QMap<QString, QByteArray> treeContents(const QString& root);

// The .enc files directly inside folder, by name.
QStringList archivesIn(const QString& folder);

} // namespace MainWindowHarness
