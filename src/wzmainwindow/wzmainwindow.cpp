#include "wzmainwindow.h"

#include "flashimagehandler.h"
#include "flashtool.h"
#include "ui_wzmainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QDesktopWidget>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QSessionManager>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <functional>

wzMainWindow *wzMainWindow::instance = nullptr;

namespace {

// Runs a function once, from the event loop, after the watched widget was first shown: only then
// does the window system tell the size of its frame.
class AfterFirstShow : public QObject
{
public:
    AfterFirstShow(QWidget *widget, std::function<void()> what)
        : QObject(widget), widget(widget), what(std::move(what))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == widget && event->type() == QEvent::Show) {
            widget->removeEventFilter(this);
            QTimer::singleShot(0, widget, what);
            deleteLater();
        }
        return false;
    }

private:
    QWidget *widget;
    std::function<void()> what;
};

} // namespace

wzMainWindow *wzMainWindow::getInstance()
{
    if (!instance)
        instance = new wzMainWindow(nullptr);
    return instance;
}

wzMainWindow::wzMainWindow(QWidget *parent)
    : QMainWindow(parent), ui(new Ui::wzMainWindow), ramDumpFinished(false), imageHandler(nullptr),
      selectAllCheckBox(nullptr), selectAllSpacer(nullptr), selectAllLabel(nullptr),
      flashTool(nullptr), jtagMode(false)
{
    ui->setupUi(this);
    setContextMenuPolicy(Qt::NoContextMenu);
    ui->taskGroupBox->hide();
    ui->flashRadioButton->setChecked(true);
    ui->coreDumpReadRadioButton->setChecked(false);
    // The verify box stays the holder of the verify flag while hidden.
    ui->writeProtect->hide();
    ui->verifyCheckBox->hide();
    // Scripts may print without end: the oldest lines go first.
    ui->logTextBrowser->document()->setMaximumBlockCount(maxLogLines);
    followLogEnd();
    readSettings();
    fitIntoScreen();
    new AfterFirstShow(this, [this] { fitIntoScreen(); });
#ifndef QT_NO_SESSIONMANAGER
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, &wzMainWindow::leaveForSessionEnd);
#endif
}

void wzMainWindow::leaveForSessionEnd()
{
    // A run is aborted as "Yes" aborts it, and the settings are written.
    abortAndLeave();
}

void wzMainWindow::followLogEnd()
{
    // As a terminal does: the view follows the end unless the user has scrolled up to read. The
    // range changes with every append and with every change of the pane's height, while the
    // value stays: whether the view was at the end is decided before each such change.
    QScrollBar *scroll = ui->logTextBrowser->verticalScrollBar();
    connect(scroll, &QScrollBar::valueChanged, this,
            [this, scroll](int value) { logAtEnd = value >= scroll->maximum(); });
    connect(scroll, &QScrollBar::rangeChanged, this, [this, scroll](int, int maximum) {
        if (logAtEnd)
            scroll->setValue(maximum);
    });
}

void wzMainWindow::fitIntoScreen()
{
    // Start, Reset, Exit and the progress bar must stay reachable; the image grid scrolls.
#if QT_VERSION >= QT_VERSION_CHECK(5, 14, 0) && !defined(WZ_QT57_PATHS)
    const QRect available = screen()->availableGeometry();
#else
    const QRect available = QApplication::desktop()->availableGeometry(this);
#endif
    const int frame = frameGeometry().height() - geometry().height();
    const int fitting = available.height() - frame;
    if (height() > fitting)
        resize(width(), qMax(fitting, minimumSizeHint().height()));
}

wzMainWindow::~wzMainWindow()
{
    // No script may outlive the window; handlers of killed scripts still find the log here.
    if (flashTool)
        flashTool->abort();
    delete ui;
    // The tool refers to the handler, so it goes first.
    delete flashTool;
    delete imageHandler;
    qDeleteAll(imageRows);
    qDeleteAll(tagPaths);
}

void wzMainWindow::appendLog(QString text)
{
    // Text that comes while a long one is still going in, from the events served between its
    // pieces, waits for it: the lines stay in the order they were given.
    pendingLog.append(qMakePair(text, ui->logTextBrowser->currentCharFormat()));
    if (appendingLog)
        return;
    appendingLog = true;
    // A request to leave served between two pieces ends the append: nobody reads it now. What
    // the window logs on its way out goes in whole.
    const bool stoppable = leaving != Leaving::Left;
    while (!pendingLog.isEmpty()) {
        const QPair<QString, QTextCharFormat> entry = pendingLog.takeFirst();
        if (!appendLogLine(entry.first, entry.second, stoppable))
            pendingLog.clear();
    }
    appendingLog = false;
}

bool wzMainWindow::appendLogLine(const QString &text, const QTextCharFormat &format, bool stoppable)
{
    // A new paragraph, filled as plain text: script output that happens to look like markup
    // must show as it was written.
    QTextBrowser *log = ui->logTextBrowser;
    log->append(QString());
    // Lines that the log's bound would drop at once are not laid out first.
    int from = 0;
    int lineEnd = text.size();
    for (int lines = 0; lines < maxLogLines && lineEnd > 0; ++lines)
        lineEnd = text.lastIndexOf(QLatin1Char('\n'), lineEnd - 1);
    if (lineEnd > 0)
        from = lineEnd + 1;
    if (text.size() - from > maxLogCharacters) {
        from = text.size() - maxLogCharacters;
        const int nextLine = text.indexOf(QLatin1Char('\n'), from);
        if (nextLine >= 0 && nextLine + 1 < text.size())
            from = nextLine + 1;
        else if (text.at(from).isLowSurrogate())
            ++from;
    }
    QTextCursor cursor(log->document());
    while (from < text.size()) {
        const int length = logPieceLength(text, from);
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text.mid(from, length), format);
        from += length;
        dropOldestLogText();
        if (from >= text.size())
            break;
        // Between two pieces the window answers: it repaints, takes input, serves a stop.
        QCoreApplication::processEvents();
        if (stoppable && leaving == Leaving::Left)
            return false;
    }
    return true;
}

void wzMainWindow::dropOldestLogText()
{
    // Very long lines stay within the bound too: whole lines go, the oldest first, the last one
    // stays.
    QTextDocument *document = ui->logTextBrowser->document();
    int excess = document->characterCount() - maxLogCharacters;
    if (excess <= 0)
        return;
    QTextBlock keep = document->begin();
    while (excess > 0 && keep.next().isValid()) {
        excess -= keep.length();
        keep = keep.next();
    }
    if (keep == document->begin())
        return;
    QTextCursor cursor(document);
    cursor.setPosition(keep.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

int wzMainWindow::logPieceLength(const QString &text, int from)
{
    const int rest = text.size() - from;
    if (rest <= maxLogPiece)
        return rest;
    // Cut after a line end where there is one, never inside a character or a CR LF pair.
    const int lineEnd = text.lastIndexOf(QLatin1Char('\n'), from + maxLogPiece - 1);
    if (lineEnd >= from)
        return lineEnd + 1 - from;
    int length = maxLogPiece;
    const QChar last = text.at(from + length - 1);
    if (last.isHighSurrogate() || last == QLatin1Char('\r'))
        --length;
    return length;
}

void wzMainWindow::setLogColor(QString color)
{
    ui->logTextBrowser->setTextColor(QColor(color));
}

void wzMainWindow::setProgress(const int &value)
{
    ui->progressBar->setValue(value);
}

void wzMainWindow::flashingFinished(bool success)
{
    if (task == Task::Flash)
        flashRunEnded(success);
    setControlsEnabled(true);
    if (success)
        statusBar()->showMessage("Done.");
    else
        statusBar()->clearMessage();
    endTask(!success);
}

void wzMainWindow::showAsWritten(QMessageBox::Icon icon, const QString &text)
{
    // A path, a tag or a script's output may hold what reads as markup: shown as the log shows
    // it.
    QMessageBox box(icon, tr("Orvanta"), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void wzMainWindow::closeEvent(QCloseEvent *event)
{
    // While the user waits for a run's end the window stays, so that it can be asked again.
    if (!exitApplication())
        event->ignore();
}
