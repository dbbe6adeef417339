#pragma once

#include "engine/MessagePrompt.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// One message box the program asked for.
struct RecordedBox
{
    MessagePrompt::Kind kind = MessagePrompt::Kind::Information;
    QWidget* parent = nullptr;
    QString title;
    QString text;

    bool critical() const { return kind == MessagePrompt::Kind::Critical; }
};

// Records every message box instead of showing it while it lives; the real
// boxes come back after it. An observer, when given, hears of each box right
// after it was recorded (to note the state of the moment, say).
class PromptRecorder
{
public:
    using Observer = std::function<void(const RecordedBox&)>;

    explicit PromptRecorder(Observer observer = Observer());
    ~PromptRecorder();
    PromptRecorder(const PromptRecorder&) = delete;
    PromptRecorder& operator=(const PromptRecorder&) = delete;

    // "title<separator>text" of every box, in order.
    QStringList lines(const QString& separator = QStringLiteral(": ")) const;

    QList<RecordedBox> boxes;

private:
    Observer mbr_observer;
};

// Resets every UiPrompts hook when it goes out of scope, so no answer of one
// test reaches the next.
class PromptHooksGuard
{
public:
    PromptHooksGuard() = default;
    ~PromptHooksGuard();
    PromptHooksGuard(const PromptHooksGuard&) = delete;
    PromptHooksGuard& operator=(const PromptHooksGuard&) = delete;
};
