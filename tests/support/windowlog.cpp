/*
 * Turns what the main window shows into strings a test can compare: the log browser's paragraphs,
 * each with a colour name, the colour the next appended line gets, every value a progress bar
 * receives, and the order of recorded script calls. The log is found by its object name,
 * logTextBrowser.
 */
#include "windowlog.h"

#include "fakescripts.h"

#include <QBrush>
#include <QColor>
#include <QProgressBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextDocument>

namespace wztest {

namespace {

QString colourName(const QTextCharFormat &format)
{
    // A format with no foreground brush of its own reads "none", which keeps an uncoloured line
    // apart from an explicitly black one.
    if (!format.hasProperty(QTextFormat::ForegroundBrush))
        return "none";
    const QColor colour = format.foreground().color();
    if (colour == QColor("red"))
        return "red";
    if (colour == QColor("green"))
        return "green";
    if (colour == QColor("black"))
        return "black";
    return colour.name();
}

QTextBrowser *logOf(QWidget *window)
{
    return window->findChild<QTextBrowser *>("logTextBrowser");
}

} // namespace

QStringList colouredLog(QWidget *window)
{
    QStringList lines;
    const QTextDocument *document = logOf(window)->document();
    // A log that was never written holds one empty paragraph.
    if (document->isEmpty())
        return lines;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QString colour;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QString part = colourName(it.fragment().charFormat());
            // The first fragment sets the name, and any later fragment with a different name makes
            // it "mixed". For example, red then red stays red, but red then green is mixed.
            colour = colour.isEmpty() || colour == part ? part : QString("mixed");
        }
        // An empty paragraph has no fragments, so the block's own char format decides its colour.
        if (colour.isEmpty())
            colour = colourName(block.charFormat());
        lines << colour + "|" + block.text();
    }
    return lines;
}

QString currentLogColour(QWidget *window)
{
    return colourName(logOf(window)->currentCharFormat());
}

ProgressRecorder::ProgressRecorder(QProgressBar *bar) : bar(bar)
{
    bar->reset();
    connect(bar, &QProgressBar::valueChanged, this, [this](int value) {
        values << value;
        // QProgressBar::reset puts the value below the minimum. The next value, even one equal to
        // the last, therefore changes the bar and signals again.
        this->bar->reset();
    });
}

QStringList scriptRuns(const QVector<ScriptCall> &calls)
{
    QStringList runs;
    for (const ScriptCall &call : calls) {
        // QStringList::value gives an empty string past the end, so a short argv yields an empty
        // entry instead of failing.
        if (call.argv.value(0) == "uartFlash.py")
            runs << call.argv.value(2).mid(QString("--port=").size());
        else
            runs << (call.argv.value(1) == "VendorId" ? QString("query") : call.argv.value(5));
    }
    return runs;
}

} // namespace wztest
