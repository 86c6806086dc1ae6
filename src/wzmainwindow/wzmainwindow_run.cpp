#include "wzmainwindow.h"

#include "flashimagehandler.h"
#include "flashtool.h"
#include "portname.h"
#include "qmulticombobox.h"
#include "ui_wzmainwindow.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QSerialPortInfo>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

void wzMainWindow::on_startPushButton_clicked()
{
    startTask();
}

void wzMainWindow::on_actionStart_triggered()
{
    startTask();
}

void wzMainWindow::startTask()
{
    if (isFlashingInProgress())
        return;
    setControlsEnabled(false);
    statusBar()->showMessage("Started...");

    if (ui->flashRadioButton->isChecked()) {
        task = Task::Flash;
        // A started flash ends through flashingFinished, which may already have run.
        if (!startFlashing()) {
            setControlsEnabled(true);
            statusBar()->clearMessage();
            endTask(true);
        }
    } else if (ui->coreDumpReadRadioButton->isChecked()) {
        task = Task::RamDump;
        const bool dumped = readRamDump();
        setControlsEnabled(true);
        endTask(!dumped);
        if (dumped) {
            statusBar()->showMessage("Done.");
        } else {
            statusBar()->showMessage("Error.");
            ui->progressBar->reset();
        }
    } else {
        // Neither task chosen: nothing was started, so the window must not stay busy.
        setControlsEnabled(true);
        statusBar()->clearMessage();
        endTask(false);
    }
}

void wzMainWindow::endTask(bool failed)
{
    task = Task::None;
    taskFailed = failed;
    // Decided once the stack of the ended run has unwound.
    if (leaving == Leaving::AfterRun)
        QTimer::singleShot(0, this, [this] { leaveAfterRun(); });
}

void wzMainWindow::leaveAfterRun()
{
    if (leaving != Leaving::AfterRun || flashUnderWay())
        return;
    if (!taskFailed) {
        abortAndLeave();
        return;
    }
    // Leaving now would hide why the boards were not flashed: the window stays with the failure
    // in view, and the next request to leave goes at once.
    leaving = Leaving::Staying;
    ui->logDockWidget->show();
    ui->logDockWidget->raise();
    QScrollBar *scroll = ui->logTextBrowser->verticalScrollBar();
    scroll->setValue(scroll->maximum());
    statusBar()->showMessage("Flashing failed. The window stays open: see the log.");
}

bool wzMainWindow::flashUnderWay() const
{
    // The run is on the stack from the accepted Start on, also while the tool does not yet (or
    // no longer, between two J-Link images) report that it runs.
    return task == Task::Flash || (flashTool && flashTool->isRunning());
}

void wzMainWindow::flashRunEnded(bool success)
{
    // A UART run ends after its start has returned: when it failed, the bar is reset as a failed
    // J-Link run's start resets it once its run has returned.
    if (!success && uartRun)
        ui->progressBar->reset();
}

bool wzMainWindow::startFlashing()
{
    if (pitFilePath.isEmpty() || !QFileInfo::exists(pitFilePath) || !imageHandler) {
        QMessageBox::critical(this, tr("Orvanta"), tr("Please Select the PIT file"),
                              QMessageBox::Ok, QMessageBox::NoButton);
        resetWindow();
        return false;
    }

    const bool jtag = ui->radioButtonJTAG->isChecked();
    if ((jtag || ui->radioButtonUART->isChecked()) &&
        !FlashTool::checkFlashScript(jtag ? FlashTool::JLink : FlashTool::Uart, false))
        return false;
    const QMap<QString, PitEntry> table = imageHandler->pitTags();
    // Staging a large image takes a while: the window answers meanwhile, and leaving it (a close
    // answered "Yes", a request of the system) ends the copy at its next block.
    imageHandler->setStopCheck([this] {
        QCoreApplication::processEvents();
        return leaving == Leaving::Left;
    });
    imageHandler->clearImages();
    QStringList tags;
    QStringList paths;
    for (const ImageRow *row : qAsConst(imageRows)) {
        if (!row->checkBox->isChecked())
            continue;
        if (!table.contains(row->tag)) {
            QMessageBox::warning(this, tr("Orvanta"),
                                 tr("Something is wrong. Not found tag in map"), QMessageBox::Ok,
                                 QMessageBox::NoButton);
            return false;
        }
        tags << row->tag;
        paths << row->pathEdit->text();
    }
    // All at once, so that the layout of the ticked images is checked before any is copied.
    if (!imageHandler->addImages(tags, paths) || !imageHandler->checkLayout())
        return false;
    if (tags.isEmpty()) {
        QMessageBox::warning(this, tr("Orvanta"), tr("Please select the files to be flashed"),
                             QMessageBox::Ok, QMessageBox::NoButton);
        return false;
    }

    statusBar()->showMessage("Started...");
    uartRun = !ui->radioButtonJTAG->isChecked() && ui->radioButtonUART->isChecked();
    if (ui->radioButtonJTAG->isChecked()) {
        if (startJtagFlashing())
            return true;
        setLogColor("red");
        appendLog("Jtag flashing Failed");
        setLogColor("black");
        ui->progressBar->reset();
        return false;
    }
    if (ui->radioButtonUART->isChecked()) {
        const int started = startUartFlashing();
        if (started == 1)
            return true;
        if (started == -3) {
            setLogColor("red");
            appendLog("Uart flashing Failed");
            setLogColor("black");
            ui->progressBar->reset();
        }
        return false;
    }
    QMessageBox::critical(this, tr("Orvanta"), tr("Select the Mode"), QMessageBox::Ok,
                          QMessageBox::NoButton);
    ui->progressBar->reset();
    return false;
}

bool wzMainWindow::startJtagFlashing()
{
    delete flashTool;
    flashTool = nullptr;
    flashTool = new FlashTool(imageHandler, FlashTool::JLink, ui->verifyCheckBox->isChecked(),
                              false, QStringList(), QString());
    return flashTool->run();
}

int wzMainWindow::startUartFlashing()
{
    const QString baudRate = ui->uartBaudRateLineEdit->text();
    // A text the script would refuse is refused as an empty one, before anything is staged.
    if (!FlashTool::isValidBaudRate(baudRate)) {
        QMessageBox::warning(this, tr("Orvanta"), tr("Enter Valid Baud Rate"), QMessageBox::Ok,
                             QMessageBox::NoButton);
        // The start has disabled the controls, and a disabled field takes no focus; the refused
        // start enables it again right after.
        ui->uartBaudRateLineEdit->setEnabled(true);
        ui->uartBaudRateLineEdit->setFocus(Qt::OtherFocusReason);
        return -2;
    }
    QStringList ticked;
    QMultiComboBox *portBox = ui->uartPortComboBoxMulti;
    for (int i = 0; i < portBox->count(); ++i) {
        if (portBox->itemData(i).toBool())
            ticked.append(portBox->itemText(i));
    }
    // The system's ports are listed once for all ticked ones.
    const QStringList ports = uartPortNames(ticked);
    if (ports.isEmpty()) {
        QMessageBox::warning(this, tr("Orvanta"), tr("No COM ports selected"), QMessageBox::Ok,
                             QMessageBox::NoButton);
        return -2;
    }
    delete flashTool;
    flashTool = nullptr;
    flashTool = new FlashTool(imageHandler, FlashTool::Uart, ui->verifyCheckBox->isChecked(), false,
                              ports, baudRate);
    return flashTool->run() ? 1 : -3;
}

bool wzMainWindow::isFlashingInProgress()
{
    const bool busy = task != Task::None || flashUnderWay();
    if (busy)
        QMessageBox::warning(this, tr("Orvanta"),
                             tr("Flashing process still running, Please wait for it to finish."),
                             QMessageBox::Ok, QMessageBox::NoButton);
    return busy;
}

void wzMainWindow::setControlsEnabled(bool enabled)
{
    ui->PITtoolButton->setEnabled(enabled);
    for (ImageRow *row : qAsConst(imageRows)) {
        if (!row->pathEdit->text().isEmpty())
            row->checkBox->setEnabled(enabled);
        row->button->setEnabled(enabled);
    }
    if (selectAllCheckBox) {
        selectAllCheckBox->setEnabled(enabled);
        selectAllLabel->setEnabled(enabled);
    }
    ui->radioButtonJTAG->setEnabled(enabled);
    ui->radioButtonUART->setEnabled(enabled);
    ui->uartBaudRateLineEdit->setEnabled(enabled);
    ui->uartPortComboBoxMulti->setEnabled(enabled);
    ui->flashRadioButton->setEnabled(enabled);
    ui->coreDumpReadRadioButton->setEnabled(enabled);
    ui->cdHxuFileNameLineEdit->setReadOnly(!enabled);
    ui->cdM4FileNameLineEdit->setReadOnly(!enabled);
    ui->verifyCheckBox->setEnabled(enabled);
    ui->writeProtect->setEnabled(enabled);
    ui->startPushButton->setEnabled(enabled);
    ui->resetPushButton->setEnabled(enabled);
    ui->clearLogPushButton->setEnabled(enabled);
}

void wzMainWindow::on_radioButtonUART_clicked(bool checked)
{
    if (isFlashingInProgress()) {
        if (jtagMode)
            ui->radioButtonJTAG->setChecked(true);
        return;
    }
    if (!checked) {
        jtagMode = true;
        return;
    }
    jtagMode = false;
    ui->uartSelectionGroupBox->show();
    ui->uartPortComboBoxMulti->clear();
    ui->progressBar->setValue(0);
    QString displayText;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &port : ports) {
        ui->uartPortComboBoxMulti->addItem(port.portName(), QVariant(true));
        displayText += port.portName() + ", ";
    }
    displayText.chop(2);
    ui->uartPortComboBoxMulti->setDisplayText(displayText);
}

void wzMainWindow::on_radioButtonJTAG_clicked(bool checked)
{
    if (isFlashingInProgress()) {
        if (!jtagMode)
            ui->radioButtonUART->setChecked(true);
        return;
    }
    if (!checked) {
        jtagMode = false;
        return;
    }
    jtagMode = true;
    ui->progressBar->setValue(0);
    ui->uartSelectionGroupBox->hide();
}

void wzMainWindow::on_clearLogPushButton_clicked()
{
    ui->logTextBrowser->clear();
    ui->progressBar->reset();
}

void wzMainWindow::on_logDockWidget_visibilityChanged(bool visible)
{
    ui->actionLog_Window->setChecked(visible);
}

void wzMainWindow::on_logDockWidget_topLevelChanged(bool topLevel)
{
    Q_UNUSED(topLevel);
}
