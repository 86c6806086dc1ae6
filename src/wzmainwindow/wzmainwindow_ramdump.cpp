/*
 * Switches the window between its flash and RAM-dump layouts, lets the user pick the dump folders,
 * and runs the RAM-dump batch. readRamDump checks its inputs and the installation in order:
 * location, baud rate, port, TeraTerm folder and script, then the receive folder. It then starts
 * the script through cmd.exe and pumps events until onRamDumpProcessFinished sets ramDumpFinished.
 * It shares imagesDir with the image grid, so a chosen dump folder also becomes the next start
 * folder for the file dialogs.
 */
#include "wzmainwindow.h"

#include "batchcall.h"
#include "flashtool.h"
#include "qmulticombobox.h"
#include "ui_wzmainwindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStatusBar>

// Both mode buttons do nothing while a task runs; otherwise they clear the log, the PIT choice and
// the image grid before the layout changes.
void wzMainWindow::on_coreDumpReadRadioButton_clicked(bool checked)
{
    if (isFlashingInProgress())
        return;
    resetWindow();
    if (checked) {
        ui->coreDumpReadRadioButton->setChecked(true);
        setTaskMode(false);
    }
}

void wzMainWindow::on_flashRadioButton_clicked(bool checked)
{
    if (isFlashingInProgress())
        return;
    resetWindow();
    if (checked)
        setTaskMode(true);
}

// Both modes hide the HXU group. Flashing replays the handler of whichever method button is
// checked so its controls match; the dump mode also fills in default file names and locations.
void wzMainWindow::setTaskMode(bool flashing)
{
    if (flashing) {
        ui->cdM4SaveAsGroupBox->hide();
        ui->cdHxuSaveAsGroupBox->hide();
        ui->downloadFilesGroupBox->show();
        ui->modeSelectionGroupBox->show();
        ui->line->show();
        ui->line_2->show();
        ui->uartSelectionGroupBox->show();
        if (ui->radioButtonUART->isChecked())
            on_radioButtonUART_clicked(true);
        else
            on_radioButtonJTAG_clicked(true);
        return;
    }
    ui->cdM4SaveAsGroupBox->show();
    ui->cdHxuSaveAsGroupBox->hide();
    ui->downloadFilesGroupBox->hide();
    ui->modeSelectionGroupBox->hide();
    ui->line->hide();
    ui->line_2->hide();
    // The UART handler is run as if its button were clicked, whatever the method buttons show.
    on_radioButtonUART_clicked(true);
    ui->cdM4FileNameLineEdit->setText("M4_COREDUMP.bin");
    ui->cdHxuFileNameLineEdit->setText("HXU_COREDUMP.bin");
    // value(0) yields an empty string when the platform reports no documents folder.
    ui->cdM4LocationLineEdit->setText(
            QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation).value(0));
    ui->cdHxuLocationLineEdit->setText(imagesDir);
}

void wzMainWindow::on_cdM4DirBrowserToolButton_clicked()
{
    chooseDumpFolder(ui->cdM4LocationLineEdit, ui->cdHxuLocationLineEdit);
}

void wzMainWindow::on_cdHxuDirBrowserToolButton_clicked()
{
    chooseDumpFolder(ui->cdHxuLocationLineEdit, ui->cdM4LocationLineEdit);
}

// A cancelled dialog changes nothing. Otherwise the chosen folder also fills the other location,
// but only while that one is empty.
void wzMainWindow::chooseDumpFolder(QLineEdit *location, QLineEdit *otherLocation)
{
    if (isFlashingInProgress())
        return;
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Select Directory"),
                                                             imagesDir, QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    imagesDir = folder;
    location->setText(folder);
    if (otherLocation->text().isEmpty())
        otherLocation->setText(folder);
}

// Answers true only when the batch ran and exited normally with code 0. An early refusal logs its
// reason or shows it in a box, and starts no process.
bool wzMainWindow::readRamDump()
{
    statusBar()->showMessage("Running...");
    setLogColor("green");
    appendLog(QString(43, QLatin1Char('*')));
    setLogColor("black");
    appendLog("Started...");

    // The dump reads through one port: the first ticked one.
    QString port;
    QMultiComboBox *portBox = ui->uartPortComboBoxMulti;
    // The loop stops at the first item whose data is true.
    for (int i = 0; i < portBox->count() && port.isEmpty(); ++i) {
        if (portBox->itemData(i).toBool())
            port = portBox->itemText(i);
    }
    const QString baudRate = ui->uartBaudRateLineEdit->text();
    // Repaints the window without taking clicks or keys, so no other control can act in the middle
    // of the checks.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    const QString location = ui->cdM4LocationLineEdit->text();
    const QString fileName = ui->cdM4FileNameLineEdit->text();
    QString dumpFile = location + "/" + fileName;
    // If isLiteralBatchArgument rejects the path, it is refused just like an empty location or
    // name.
    dumpFile.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (location.isEmpty() || fileName.isEmpty() || !isLiteralBatchArgument(dumpFile)) {
        QMessageBox::critical(this, tr("Orvanta"), tr("Specify the Dump Location"), QMessageBox::Ok,
                              QMessageBox::NoButton);
        appendLog("Invalid File Path");
        return false;
    }
    const QString portNumber = comPortNumber(port);
    bool baudIsNumber = false;
    // Only the parse is checked: "9600" passes, while "96k" and an empty field fail.
    baudRate.toInt(&baudIsNumber, 10);
    if (!baudIsNumber) {
        QMessageBox::warning(this, tr("Orvanta"), tr("Select Valid Baud Rate"), QMessageBox::Ok,
                             QMessageBox::NoButton);
        appendLog("Invalid Baud rate");
        return false;
    }
    if (portNumber.isEmpty()) {
        QMessageBox::warning(this, tr("Orvanta"), tr("No COM ports selected"), QMessageBox::Ok,
                             QMessageBox::NoButton);
        return false;
    }

    const QString appDir = QCoreApplication::applicationDirPath();
    const QString teraTermDir = appDir + "/TeraTerm/";
    if (!QDir(teraTermDir).exists()) {
        appendLog("TeraTerm directory not found");
        return false;
    }
    if (!QFile::exists(teraTermDir + "uartRamDump.bat")) {
        appendLog("Uart's \"uartRamDump.bat\" not found found in installation");
        return false;
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    const QString receiveDir = appDir + "/TeraTerm/dumpRecv";
    // dumpRecv is created only when it is missing; if that fails, nothing is started.
    if (!QDir(receiveDir).exists() && !QDir(appDir + "/TeraTerm").mkdir("dumpRecv")) {
        QMessageBox::critical(this, tr("Orvanta"), tr("Unable to create the dumpRecv directory"),
                              QMessageBox::Ok, QMessageBox::NoButton);
        return false;
    }

    ramDumpProcess.setWorkingDirectory(teraTermDir);
    ramDumpFinished = false;
    // UniqueConnection keeps a second dump from connecting the slot again and running it twice per
    // finish.
    connect(&ramDumpProcess, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &wzMainWindow::onRamDumpProcessFinished, Qt::UniqueConnection);
    // The working directory lets cmd find the script by its bare name. The arguments are the port
    // number, baud rate, receive folder and dump file, in that order.
    ramDumpProcess.start("cmd.exe",
                         {"/c", "uartRamDump.bat", portNumber, baudRate, receiveDir, dumpFile},
                         QIODevice::ReadWrite);
    // The job holds the batch together with what it starts, so they can all be ended together.
    ramDumpJob.add(&ramDumpProcess);
    const bool started = ramDumpProcess.waitForStarted(-1);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    bool dumped = false;
    if (started) {
        // This loop also handles user input, so a request to leave can end the process. Its
        // finished signal then breaks the loop.
        while (!ramDumpFinished)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        const QByteArray output = ramDumpProcess.readAllStandardOutput();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        appendLog(FlashTool::scriptOutput(output));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        ui->progressBar->setValue(100);
        dumped = ramDumpProcess.exitStatus() == QProcess::NormalExit &&
                ramDumpProcess.exitCode() == 0;
    }
    // Once the window has left, a dump killed on the way out is not reported.
    if (!dumped && leaving != Leaving::Left)
        QMessageBox::critical(this, tr("Orvanta"), tr("Dumping Failed!"), QMessageBox::Ok,
                              QMessageBox::NoButton);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return dumped;
}

// Sets the only flag that readRamDump's wait loop checks.
void wzMainWindow::onRamDumpProcessFinished()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    ramDumpFinished = true;
}

// Drops the first "COM" and keeps the ASCII digits, in order: "USB COM3 (2)" becomes "32". A name
// without digits yields an empty string, which readRamDump treats as no port chosen.
QString wzMainWindow::comPortNumber(const QString &portName)
{
    QString name = portName;
    const int com = name.indexOf("COM");
    if (com >= 0)
        name.remove(com, 3);
    QString digits;
    for (const QChar c : qAsConst(name)) {
        if (c.isDigit() && c.unicode() < 128)
            digits.append(c);
    }
    return digits;
}
