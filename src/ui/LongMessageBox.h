#pragma once

#include <QDialog>
#include <QMessageBox>

class QPlainTextEdit;
class QPushButton;

// A message box for a text too long for Qt's own (the failures of a job over
// thousands of files): the text scrolls in a list that the box sizes to fit,
// and the box is never taller or wider than the screen it opens on, so its one
// Ok button stays in reach.
class LongMessageBox : public QDialog
{
    Q_OBJECT

public:
    LongMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text, QWidget* parent = nullptr);

    // More lines or characters than Qt's box shows well.
    static bool isLong(const QString& text);

    QPlainTextEdit* textView() const { return mbr_text; }
    QPushButton* okButton() const { return mbr_ok; }

private:
    void fitToScreen(const QString& text);
    int wrappedLineCount(const QString& line, int width) const;

    QPlainTextEdit* mbr_text;
    QPushButton* mbr_ok;
};
