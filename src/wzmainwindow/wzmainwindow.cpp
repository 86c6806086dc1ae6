#include "wzmainwindow.h"

#include "flashimagehandler.h"
#include "flashtool.h"
#include "ui_wzmainwindow.h"

#include <QCloseEvent>
#include <QColor>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTextCursor>

wzMainWindow *wzMainWindow::instance = nullptr;

wzMainWindow *wzMainWindow::getInstance()
{
    if (!instance)
        instance = new wzMainWindow(nullptr);
    return instance;
}

wzMainWindow::wzMainWindow(QWidget *parent)
    : QMainWindow(parent), ui(new Ui::wzMainWindow), ramDumpFinished(false), imageHandler(nullptr),
      selectAllCheckBox(nullptr), selectAllSpacer(nullptr), selectAllLabel(nullptr),
      flashTool(nullptr), jtagMode(false), taskRunning(false), exiting(false)
{
    ui->setupUi(this);
    setContextMenuPolicy(Qt::NoContextMenu);
    ui->taskGroupBox->hide();
    ui->flashRadioButton->setChecked(true);
    ui->coreDumpReadRadioButton->setChecked(false);
    // The verify box stays the holder of the verify flag while hidden.
    ui->writeProtect->hide();
    ui->verifyCheckBox->hide();
    readSettings();
}

wzMainWindow::~wzMainWindow()
{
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
    setControlsEnabled(true);
    taskRunning = false;
    if (success)
        statusBar()->showMessage("Done.");
    else
        statusBar()->clearMessage();
}

void wzMainWindow::closeEvent(QCloseEvent *event)
{
    Q_UNUSED(event);
    exitApplication();
}
