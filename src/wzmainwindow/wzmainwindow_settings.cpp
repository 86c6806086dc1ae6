#include "wzmainwindow.h"

#include "flashtool.h"
#include "ui_wzmainwindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <memory>

// Qt converts a stored value when it is first read, and a damaged value can throw out of that
// conversion (a string list that claims 2^31 entries runs out of memory); a file store converts
// a whole group at once, which ReadableStore below keeps to the damaged key. Each read here
// catches whatever comes, gives the key's default instead and notes the key, so that no settings
// store can stop the start.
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

    // Keys found unreadable before the reader was made (see ReadableStore).
    void noteUnreadable(const QStringList &keys)
    {
        for (const QString &key : keys)
            if (!unreadable.contains(key))
                unreadable.append(key);
    }
    // Whether this key of the current group could not be read.
    bool wasUnreadable(const QString &key) const
    {
        const QString group = settings.group();
        return unreadable.contains(group.isEmpty() ? key : group + "/" + key);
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

namespace {

// Whether Qt can read every value of the store; it converts all values of a group together.
bool readsWhole(QSettings &settings)
{
    try {
        settings.allKeys();
        return true;
    } catch (...) {
        return false;
    }
}

// The full names of the keys in an INI text of one group and one entry ("[1.0]\nbaudRate=..."),
// or an empty list when its value cannot be converted.
QStringList keysOfEntry(const QByteArray &text, bool &readable)
{
    QTemporaryFile file;
    readable = false;
    if (!file.open() || file.write(text) != text.size() || !file.flush())
        return QStringList();
    QSettings entry(file.fileName(), QSettings::IniFormat);
    readable = readsWhole(entry);
    return readable ? entry.allKeys() : QStringList();
}

} // namespace

// The window's store, or, when Qt cannot read all of a file store, a copy of that file without
// the entries whose values it cannot convert: one damaged value then costs only its own key.
// (The registry converts each value on its own, which SettingsReader catches key by key.)
class ReadableStore
{
public:
    // A refused store is not opened at all: the window then reads an empty one.
    explicit ReadableStore(bool refused)
    {
        if (refused) {
            readCopy(QByteArray());
            return;
        }
        settings.reset(new QSettings("Orvanta", "WZFlashTool"));
        if (readsWhole(*settings) || !QFileInfo(settings->fileName()).isFile())
            return;
        QFile original(settings->fileName());
        if (original.open(QIODevice::ReadOnly))
            readCopy(readableEntries(original));
    }

    QSettings &store() { return *settings; }
    // The keys left out of the copy, by their full names.
    QStringList unreadable;

private:
    QByteArray readableEntries(QFile &original)
    {
        QByteArray kept;
        QByteArray section;
        while (!original.atEnd()) {
            const QByteArray line = original.readLine();
            const QByteArray entry = line.trimmed();
            if (entry.startsWith('[')) {
                section = entry;
            } else if (entry.contains('=')) {
                bool readable = false;
                keysOfEntry(section + "\n" + entry + "\n", readable);
                if (!readable) {
                    // The key's name alone, with a value that converts.
                    const QByteArray name = entry.left(entry.indexOf('='));
                    unreadable += keysOfEntry(section + "\n" + name + "=\n", readable);
                    continue;
                }
            }
            kept += line;
        }
        return kept;
    }

    void readCopy(const QByteArray &content)
    {
        if (copy.open() && copy.write(content) == content.size() && copy.flush())
            settings.reset(new QSettings(copy.fileName(), QSettings::IniFormat));
        else if (!settings)
            settings.reset(new QSettings(QStringLiteral("/dev/null"), QSettings::IniFormat));
    }

    QTemporaryFile copy;
    std::unique_ptr<QSettings> settings;
};

// The files that Qt would open for the store, which must not block it: the program's own and the
// organisation's, for the user and for the system. The registry has no files.
QString wzMainWindow::settingsFileRefusal()
{
#ifdef Q_OS_WIN
    return QString();
#else
    const QStringList folders{
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
            QLibraryInfo::location(QLibraryInfo::SettingsPath)};
    for (const QString &folder : folders) {
        for (const QString &name : {QString("Orvanta/WZFlashTool.conf"), QString("Orvanta.conf")}) {
            const QFileInfo file(folder + "/" + name);
            if (file.exists() && !file.isFile())
                return "The settings file '" + file.filePath() +
                        "' is not a regular file: the window starts with its defaults and does "
                        "not write its settings.";
        }
    }
    return QString();
#endif
}

void wzMainWindow::readSettings()
{
    setWindowTitle("RUVirazIvuro");
    ui->actionAbout_ReDuruvAzazuzer->setText("About RUVirazIvuro");
    ui->flashRadioButton->setChecked(true);
    ui->coreDumpReadRadioButton->setChecked(false);

    // A FIFO in its place would block the start for good.
    const QString refusal = settingsFileRefusal();
    settingsRefused = !refusal.isEmpty();
    ReadableStore readable(settingsRefused);
    QSettings &settings = readable.store();
    SettingsReader reader(settings);
    reader.noteUnreadable(readable.unreadable);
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

    for (const QString &report : {refusal, reader.report()}) {
        if (report.isEmpty())
            continue;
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
            // Without its folder the table belongs to no PIT file.
            if (reader.wasUnreadable("pitfilepath")) {
                settings.endGroup();
                continue;
            }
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
    // A dump only reads the target, so leaving ends it rather than waiting for it, with the
    // terminal program that the batch started.
    if (ramDumpProcess.state() != QProcess::NotRunning)
        killScriptTree(&ramDumpProcess);
    ramDumpJob.killAll();
    writeSettings();
    QCoreApplication::exit(0);
}

void wzMainWindow::writeSettings()
{
    if (settingsRefused)
        return;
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
