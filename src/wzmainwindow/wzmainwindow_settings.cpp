#include "wzmainwindow.h"

#include "flashtool.h"
#include "ui_wzmainwindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMessageBox>
#include <QSettings>

// Qt converts a stored value when it is first read, and a damaged value can throw out of that
// conversion (a string list that claims 2^31 entries runs out of memory) for every key of its
// group. Each read here catches whatever comes, gives the key's default instead and notes the
// key, so that no settings file can stop the start.
class SettingsReader
{
public:
    explicit SettingsReader(QSettings &settings) : settings(settings) { }

    // The value as a bool, or the fallback when the key is absent or cannot be read.
    bool boolean(const QString &key, bool fallback)
    {
        return read(key, fallback, [&] {
            return settings.contains(key) ? settings.value(key).toBool() : fallback;
        });
    }
    QString text(const QString &key)
    {
        return read(key, QString(), [&] { return settings.value(key).toString(); });
    }
    QByteArray bytes(const QString &key)
    {
        return read(key, QByteArray(), [&] { return settings.value(key).toByteArray(); });
    }
    // The child groups of the current group; none when they cannot be read. The key names what
    // is lost then.
    QStringList childGroups(const QString &key)
    {
        return read(key, QStringList(), [&] { return settings.childGroups(); });
    }
    QStringList childKeys(const QString &key)
    {
        return read(key, QStringList(), [&] { return settings.childKeys(); });
    }

    // One line naming every key that could not be read; empty when all could.
    QString report() const
    {
        if (unreadable.isEmpty())
            return QString();
        return "Settings that could not be read take their defaults: " + unreadable.join(", ");
    }

private:
    template<typename T, typename Read> T read(const QString &key, const T &fallback, Read what)
    {
        try {
            return what();
        } catch (...) {
            QString name = settings.group();
            if (!key.isEmpty())
                name += name.isEmpty() ? key : "/" + key;
            if (!unreadable.contains(name))
                unreadable.append(name);
            return fallback;
        }
    }

    QSettings &settings;
    QStringList unreadable;
};

void wzMainWindow::readSettings()
{
    setWindowTitle("RUVirazIvuro");
    ui->actionAbout_ReDuruvAzazuzer->setText("About RUVirazIvuro");
    ui->flashRadioButton->setChecked(true);
    ui->coreDumpReadRadioButton->setChecked(false);

    QSettings settings("Orvanta", "WZFlashTool");
    SettingsReader reader(settings);
    settings.beginGroup("1.0");
    restoreGeometry(reader.bytes("geometry"));
    restoreState(reader.bytes("windowState"), 0);

    ui->verifyCheckBox->setChecked(reader.boolean("verifyAfterFlash", true));

    const bool saveRestore = reader.boolean("saveRestoreImages", true);
    ui->actionSave_Restore->setChecked(saveRestore);

    QString baudRate = "115200";
    if (saveRestore) {
        const QString stored = reader.text("baudRate");
        if (!stored.isEmpty())
            baudRate = stored;
    }
    ui->uartBaudRateLineEdit->setText(baudRate);

    jtagMode = false;
    if (saveRestore)
        jtagMode = reader.boolean("modeJlink", false);
    if (jtagMode)
        ui->radioButtonJTAG->setChecked(true);
    else
        ui->radioButtonUART->setChecked(true);
    setTaskMode(true);

    imagesDir = QCoreApplication::applicationDirPath();
    if (saveRestore) {
        const QString stored = reader.text("imagesDir");
        if (!stored.isEmpty())
            imagesDir = stored;
    }

    readTagPaths(reader, settings);
    settings.endGroup();

    const QString report = reader.report();
    if (!report.isEmpty()) {
        setLogColor("red");
        appendLog(report);
        setLogColor("black");
    }
}

// Remembered paths are read whatever Save/Restore says; only writing them depends on it.
void wzMainWindow::readTagPaths(SettingsReader &reader, QSettings &settings)
{
    settings.beginGroup("tagpaths");
    // Listing the groups converts the values stored with them: when that fails, none of the
    // remembered paths are taken.
    const QStringList fileNames = reader.childGroups(QString());
    for (const QString &fileName : fileNames) {
        settings.beginGroup(fileName);
        const QStringList numbers = reader.childGroups(QString());
        for (const QString &number : numbers) {
            settings.beginGroup(number);
            auto *table = new QMap<QString, QString>;
            const QString folder = reader.text("pitfilepath");
            const QStringList keys = reader.childKeys(QString());
            for (const QString &key : keys)
                table->insert(key, reader.text(key));
            const QString pitPath = QFileInfo(QDir(folder), fileName).filePath();
            delete tagPaths.value(pitPath, nullptr);
            tagPaths.insert(pitPath, table);
            settings.endGroup();
        }
        settings.endGroup();
    }
    settings.endGroup();
}

bool wzMainWindow::exitApplication()
{
    if (leaving == Leaving::Asking)
        return false;
    if (flashUnderWay()) {
        leaving = Leaving::Asking;
        QCoreApplication::processEvents();
        // Return, Space and Escape, pressed by habit, go on flashing: only a chosen "Yes" aborts.
        const QMessageBox::StandardButton answer = QMessageBox::question(
                this, "Orvanta",
                tr("Flashing process in progress. Do you want to close it anyway?\nThis might lead "
                   "into an unknown state on the hardware.\nClick 'No' to complete flashing and "
                   "exit. Click 'Yes' abort flashing and exit."),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        QCoreApplication::processEvents();
        leaving = Leaving::Staying;
        // The run may be on the stack below this question: waiting here would hold it. The
        // window leaves once it has ended instead, and a later request asks again.
        if (answer != QMessageBox::Yes && flashUnderWay()) {
            leaving = Leaving::AfterRun;
            return false;
        }
    }
    abortAndLeave();
    return true;
}

void wzMainWindow::abortAndLeave()
{
    leaving = Leaving::Left;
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
    // Emptying the store converts what it holds, so a value that could not be read at the start
    // throws here again: the store is then begun anew, in place of the damaged one.
    try {
        writeAllSettings();
    } catch (...) {
        QFile::remove(QSettings("Orvanta", "WZFlashTool").fileName());
        try {
            writeAllSettings();
        } catch (...) { }
    }
}

void wzMainWindow::writeAllSettings()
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
