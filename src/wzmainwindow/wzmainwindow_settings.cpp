#include "wzmainwindow.h"

#include "flashtool.h"
#include "ui_wzmainwindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMessageBox>
#include <QSettings>

void wzMainWindow::readSettings()
{
    setWindowTitle("RUVirazIvuro");
    ui->actionAbout_ReDuruvAzazuzer->setText("About RUVirazIvuro");
    ui->flashRadioButton->setChecked(true);
    ui->coreDumpReadRadioButton->setChecked(false);

    QSettings settings("Orvanta", "WZFlashTool");
    settings.beginGroup("1.0");
    restoreGeometry(settings.value("geometry").toByteArray());
    restoreState(settings.value("windowState").toByteArray(), 0);

    bool verify = true;
    if (settings.contains("verifyAfterFlash"))
        verify = settings.value("verifyAfterFlash").toBool();
    ui->verifyCheckBox->setChecked(verify);

    bool saveRestore = true;
    if (settings.contains("saveRestoreImages"))
        saveRestore = settings.value("saveRestoreImages").toBool();
    ui->actionSave_Restore->setChecked(saveRestore);

    QString baudRate = "115200";
    if (saveRestore && !settings.value("baudRate").toString().isEmpty())
        baudRate = settings.value("baudRate").toString();
    ui->uartBaudRateLineEdit->setText(baudRate);

    jtagMode = false;
    if (saveRestore)
        jtagMode = settings.value("modeJlink", false).toBool();
    if (jtagMode)
        ui->radioButtonJTAG->setChecked(true);
    else
        ui->radioButtonUART->setChecked(true);
    setTaskMode(true);

    imagesDir = QCoreApplication::applicationDirPath();
    if (saveRestore && !settings.value("imagesDir").toString().isEmpty())
        imagesDir = settings.value("imagesDir").toString();

    // Remembered paths are read whatever Save/Restore says; only writing them depends on it.
    settings.beginGroup("tagpaths");
    const QStringList fileNames = settings.childGroups();
    for (const QString &fileName : fileNames) {
        settings.beginGroup(fileName);
        const QStringList numbers = settings.childGroups();
        for (const QString &number : numbers) {
            auto *table = new QMap<QString, QString>;
            settings.beginGroup(number);
            const QString folder = settings.value("pitfilepath").toString();
            const QStringList keys = settings.childKeys();
            for (const QString &key : keys)
                table->insert(key, settings.value(key).toString());
            const QString pitPath = QFileInfo(QDir(folder), fileName).filePath();
            delete tagPaths.value(pitPath, nullptr);
            tagPaths.insert(pitPath, table);
            settings.endGroup();
        }
        settings.endGroup();
    }
    settings.endGroup();
    settings.endGroup();
}

bool wzMainWindow::flashUnderWay()
{
    // The run is on the stack from the accepted Start on, also while the tool does not yet (or
    // no longer, between two J-Link images) report that it runs.
    return (taskRunning && ui->flashRadioButton->isChecked()) ||
            (flashTool && flashTool->isRunning());
}

bool wzMainWindow::exitApplication()
{
    if (askingToLeave)
        return false;
    if (flashUnderWay()) {
        askingToLeave = true;
        QCoreApplication::processEvents();
        const QMessageBox::StandardButton answer = QMessageBox::question(
                this, "Orvanta",
                tr("Flashing process in progress. Do you want to close it anyway?\nThis might lead "
                   "into an unknown state on the hardware.\nClick 'No' to complete flashing and "
                   "exit. Click 'Yes' abort flashing and exit."),
                QMessageBox::Yes | QMessageBox::No);
        QCoreApplication::processEvents();
        askingToLeave = false;
        // The run may be on the stack below this question: waiting here would hold it. The
        // window leaves once it has ended instead, and a later request asks again.
        if (answer != QMessageBox::Yes && flashUnderWay()) {
            leaveAfterRun = true;
            return false;
        }
    }
    leaveApplication();
    return true;
}

void wzMainWindow::leaveApplication()
{
    exiting = true;
    leaveAfterRun = false;
    if (flashTool)
        flashTool->abort();
    // A dump only reads the target, so leaving ends it rather than waiting for it.
    if (ramDumpProcess.state() != QProcess::NotRunning)
        ramDumpProcess.kill();
    writeSettings();
    QCoreApplication::exit(0);
}

void wzMainWindow::writeSettings()
{
    QSettings settings("Orvanta", "WZFlashTool");
    settings.clear();
    settings.beginGroup("1.0");
    settings.setValue("geometry", saveGeometry());
    settings.setValue("windowState", saveState(0));
    settings.setValue("verifyAfterFlash", ui->verifyCheckBox->isChecked());
    settings.setValue("saveRestoreImages", ui->actionSave_Restore->isChecked());
    if (ui->actionSave_Restore->isChecked()) {
        settings.setValue("modeJlink", ui->radioButtonJTAG->isChecked());
        settings.setValue("baudRate", ui->uartBaudRateLineEdit->text());
        settings.setValue("imagesDir", imagesDir);
        writeTagPaths(settings);
    }
    settings.endGroup();
}

void wzMainWindow::writeTagPaths(QSettings &settings)
{
    settings.beginGroup("tagpaths");
    // The store was emptied, so the groups under a file name are those written here: counted
    // as they are written, since asking the store for them costs a walk over all its keys.
    QHash<QString, int> written;
    for (auto it = tagPaths.constBegin(); it != tagPaths.constEnd(); ++it) {
        const QFileInfo pit(it.key());
        const int number = ++written[pit.fileName()];
        settings.beginGroup(pit.fileName());
        settings.beginGroup(QString::number(number));
        settings.setValue("pitfilepath", pit.path());
        const QMap<QString, QString> &table = *it.value();
        for (auto entry = table.constBegin(); entry != table.constEnd(); ++entry)
            settings.setValue(entry.key(), entry.value());
        settings.endGroup();
        settings.endGroup();
    }
    settings.endGroup();
}

void wzMainWindow::on_exitPushButton_clicked()
{
    exitApplication();
}

void wzMainWindow::on_actionExit_triggered()
{
    exitApplication();
}

void wzMainWindow::on_actionSave_Restore_triggered(bool checked)
{
    if (checked)
        return;
    qDeleteAll(tagPaths);
    tagPaths.clear();
}

void wzMainWindow::on_actionAbout_ReDuruvAzazuzer_triggered()
{
    QMessageBox::about(this, tr("Orvanta"), tr("RUVirazIvuro\r\nVersion ") + "1.0");
}
