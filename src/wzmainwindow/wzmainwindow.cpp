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
#include <QTextBrowser>
#include <QTextCursor>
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
    // A new paragraph, filled as plain text: script output that happens to look like markup
    // must show as it was written.
    QTextBrowser *log = ui->logTextBrowser;
    const QTextCharFormat format = log->currentCharFormat();
    log->append(QString());
    QTextCursor cursor(log->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text, format);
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
