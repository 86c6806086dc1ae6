/*
 * Answers modal widgets from a 10 ms timer: each tick takes the active modal widget, records it in
 * seen, and answers it from the queue that answerBox, answerKey and answerFile fill. The timer
 * keeps firing inside the modal's own event loop. A test can therefore queue answers, trigger the
 * action that opens the dialog, and find it answered when that call returns. Holding stops the
 * timer, so the modal stays open.
 */
#include "modalanswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTextDocument>
#include <QtTest>

namespace wztest {

namespace {

QString kindOf(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::Warning:
        return "warning";
    case QMessageBox::Critical:
        return "critical";
    case QMessageBox::Question:
        return "question";
    case QMessageBox::Information:
        return "information";
    default:
        return "none";
    }
}

} // namespace

ModalAnswerer::ModalAnswerer()
{
    connect(&timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer.start(10);
}

void ModalAnswerer::answerBox(QMessageBox::StandardButton button)
{
    Answer answer;
    answer.button = button;
    answers.append(answer);
}

void ModalAnswerer::answerKey(Qt::Key key)
{
    Answer answer;
    answer.key = key;
    answers.append(answer);
}

void ModalAnswerer::answerFile(const QString &path)
{
    Answer answer;
    answer.isFile = true;
    answer.path = path;
    answers.append(answer);
}

void ModalAnswerer::hold(bool held)
{
    if (held)
        timer.stop();
    else
        timer.start(10);
}

QStringList ModalAnswerer::summary() const
{
    QStringList lines;
    for (const Seen &s : seen)
        lines.append(s.kind + "|" + s.title + "|" + s.text);
    return lines;
}

void ModalAnswerer::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    Answer answer;
    // One queued answer is taken for each visible modal, of whatever kind, so a box answer met by
    // a file dialog has an empty path and cancels it.
    if (!answers.isEmpty())
        answer = answers.takeFirst();

    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        Seen s;
        s.kind = kindOf(box->icon());
        s.title = box->windowTitle();
        s.text = box->text();
        // Plain text, or auto text that does not look like markup, is displayed exactly as given.
        s.asWritten = box->textFormat() == Qt::PlainText ||
                (box->textFormat() == Qt::AutoText && !Qt::mightBeRichText(box->text()));
        for (QAbstractButton *b : box->buttons())
            s.buttons.append(b->text());
        seen.append(s);
        // A key answer wins over a button answer; if the key does not close the box, the next tick
        // records it again and takes another answer.
        if (answer.key != Qt::Key_unknown) {
            QWidget *focus = box->focusWidget();
            QTest::keyClick(focus ? focus : box, answer.key);
            return;
        }
        QAbstractButton *target = nullptr;
        if (answer.button != QMessageBox::NoButton)
            target = box->button(answer.button);
        // The fallbacks are the escape button, then the first button, then reject, so a box
        // answered with NoButton still closes.
        if (!target)
            target = box->escapeButton();
        if (!target && !box->buttons().isEmpty())
            target = box->buttons().first();
        if (target)
            target->click();
        else
            box->reject();
        return;
    }

    if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
        Seen s;
        s.kind = "file dialog";
        s.title = dialog->windowTitle();
        s.text = dialog->directory().absolutePath();
        seen.append(s);
        if (answer.path.isEmpty()) {
            dialog->reject();
            return;
        }
        // The widget dialog takes what stands in its file-name field; selectFile alone may
        // select nothing before its model has loaded the folder.
        if (auto *edit = dialog->findChild<QLineEdit *>("fileNameEdit"))
            edit->setText(answer.path);
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        return;
    }

    // Any other modal dialog is rejected without being recorded.
    if (auto *dialog = qobject_cast<QDialog *>(modal))
        dialog->reject();
}

} // namespace wztest
