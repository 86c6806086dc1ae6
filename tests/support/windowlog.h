#ifndef WINDOWLOG_H
#define WINDOWLOG_H

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

class QProgressBar;
class QWidget;

namespace wztest {

struct ScriptCall;

// Which scripts a run started, in order: the port of each UART script, "query" for the J-Link
// vendor-ID query and the tag of every other J-Link script.
QStringList scriptRuns(const QVector<ScriptCall> &calls);

// The window's log, one entry per line (paragraph) as "<colour>|<text>". The colour reads red,
// green or black (any other as its #rrggbb name), "none" when the line carries no colour of its
// own, and "mixed" when its parts differ.
QStringList colouredLog(QWidget *window);

// The colour, by the same names, that the next line appended to the window's log gets.
QString currentLogColour(QWidget *window);

// Records every value given to a progress bar, repeats included: after each change the bar is
// put back to its empty state, so that the next value, even an equal one, changes it again.
class ProgressRecorder : public QObject
{
public:
    explicit ProgressRecorder(QProgressBar *bar);

    QList<int> values;

private:
    QProgressBar *bar;
};

} // namespace wztest

#endif // WINDOWLOG_H
