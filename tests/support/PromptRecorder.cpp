/*
 * Routes message boxes into a recorder and resets prompt hooks, each installed or cleared over the
 * lifetime of one object.
 */
#include "PromptRecorder.h"

#include "ui/UiPrompts.h"

PromptRecorder::PromptRecorder(Observer observer)
    : mbr_observer(std::move(observer))
{
    // The handler captures this, so it must be uninstalled before the recorder goes, which the
    // destructor does.
    MessagePrompt::setHandler([this](MessagePrompt::Kind kind, QWidget* parent, const QString& title,
                                     const QString& text) {
        boxes.append(RecordedBox{kind, parent, title, text});
        if (mbr_observer)
            mbr_observer(boxes.last());
    });
}

PromptRecorder::~PromptRecorder()
{
    // An empty handler gives the real message boxes back.
    MessagePrompt::setHandler(MessagePrompt::Handler{});
}

QStringList PromptRecorder::lines(const QString& separator) const
{
    QStringList result;
    for (const RecordedBox& box : boxes)
        result.append(box.title + separator + box.text);
    return result;
}

PromptHooksGuard::~PromptHooksGuard()
{
    UiPrompts::setHooks(UiPrompts::Hooks{});
}
