#ifndef MODALANSWERER_H
#define MODALANSWERER_H

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace wztest {

// Answers the modal message boxes and file dialogs that the window opens, from a timer, and
// records what each showed. Answers are taken in order; with none left a message box gets its
// escape button (else its first) and a file dialog is cancelled.
class ModalAnswerer : public QObject
{
    Q_OBJECT
public:
    struct Seen
    {
        QString kind; // "warning", "critical", "question", "information", "none", "file dialog"
        QString title;
        QString text;
        QStringList buttons; // message boxes: the button texts
        // Message boxes: the text shows as written, not read as markup.
        bool asWritten = false;
    };

    ModalAnswerer();

    // The next message box is answered with this button.
    void answerBox(QMessageBox::StandardButton button);
    // The next message box is answered by this key, pressed where the box has its focus.
    void answerKey(Qt::Key key);
    // The next file or folder dialog is answered with this path; an empty path cancels it.
    void answerFile(const QString &path);
    // While held, boxes and dialogs are left open for the test to answer itself.
    void hold(bool held);

    QList<Seen> seen;

    // Kind, title and text of every box seen, one string each, for compact comparisons.
    QStringList summary() const;

private:
    void poll();
    struct Answer
    {
        bool isFile = false;
        QMessageBox::StandardButton button = QMessageBox::NoButton;
        Qt::Key key = Qt::Key_unknown;
        QString path;
    };
    QList<Answer> answers;
    QTimer timer;
};

} // namespace wztest

#endif // MODALANSWERER_H
