/*
 * Drives the main flash window through its widgets and the WzMainWindowProbe accessors to check
 * how its settings are read at start and written on leaving. init empties the settings store and
 * makes a new temporary directory before each case. cleanup releases any held fake script, waits
 * for a running flash tool to stop, deletes the window and removes the temporary folder, the
 * workFiles and logs folders beside the binary and any FIFO made by the case. Each case builds a
 * window with start(), acts on it, leaves through leave(), then reads the store directly with
 * stored() and storedKeys() or starts a second window to see what comes back. PIT files and images
 * are written under the temporary directory and chosen through file dialogs that a ModalAnswerer
 * answers.
 */
#include "fakescripts.h"
#include "flashtool.h"
#include "modalanswerer.h"
#include "privateconfig.h"
#include "qmulticombobox.h"
#include "testsupport.h"
#include "windowprobe.h"
#include "windowtest.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPortInfo>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

using wztest::formChild;

#if defined(__SANITIZE_ADDRESS__)
// A damaged settings value makes Qt ask for more memory than can exist. Under AddressSanitizer
// that request must fail as it does elsewhere (Qt then throws std::bad_alloc), not stop the test.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

namespace {

// The exact text of the question box shown when leaving during a flash run; exitDuringUartRun
// compares it word for word, so any change to the window's wording must be made here too.
const QString closeQuestion =
        "Flashing process in progress. Do you want to close it anyway?\nThis might lead into an "
        "unknown state on the hardware.\nClick 'No' to complete flashing and exit. Click 'Yes' "
        "abort flashing and exit.";

// Opens a new QSettings on each call, so it reads the store as it stands after the window has
// written it; a key that is not there gives an invalid QVariant.
QVariant stored(const QString &key)
{
    return QSettings("Orvanta", "WZFlashTool").value(key);
}

QStringList storedKeys()
{
    // allKeys lists the keys of every group joined with '/', such as 1.0/baudRate; sorting makes
    // each comparison independent of the order the backend returns them in.
    QStringList keys = QSettings("Orvanta", "WZFlashTool").allKeys();
    keys.sort();
    return keys;
}

} // namespace

// Each private slot is a QtTest case, run once per row of its _data slot when it has one, with
// init before and cleanup after every run.
class tst_windowsettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstStart();
    void roundTrip_data();
    void roundTrip();
    void handWrittenStore_data();
    void handWrittenStore();
    void unreadableValue_data();
    void unreadableValue();
    void settingsFileThatBlocks_data();
    void settingsFileThatBlocks();
    void saveRestoreOff();
    void emptyBaudRate();
    void samePitNameInTwoFolders();
    void saveRestoreUncheckedAndCheckedAgain();
    void aboutBox();
    void exitDuringUartRun_data();
    void exitDuringUartRun();

private:
    // Finds a child of the current window by object name, so start() must have set win first.
    template<class T> T *form(const char *name) { return formChild<T>(win, name); }
    // Takes a newly made window from the probe; it does not delete an earlier window itself.
    void start() { win = WzMainWindowProbe::freshWindow(); }
    // Leaves the window from inside the application's event loop; answers the loop's status.
    int leave(const QString &road);
    // A PIT file with the single image tag APP in the given folder below the temporary one.
    QString writePit(const QString &folder, const QString &name = "pit.xml");
    // Writes 64 bytes of 'i' at the given path below the temporary directory and returns the full
    // path.
    QString writeImage(const QString &relativePath);
    void choosePit(const QString &path);
    void chooseImage(const QString &tag, const QString &path);

    // Null until start() and again after cleanup, so cleanup only waits on a flash tool when a
    // window exists.
    wzMainWindow *win = nullptr;
    // Recreated in init so each run gets an empty folder, and reset in cleanup, which removes it
    // with everything written inside.
    std::unique_ptr<QTemporaryDir> temp;
    // Directory of the test binary: the default images folder (see firstStart) and the place where
    // cleanup removes workFiles and logs.
    QString appDir;
    // Only set by exitDuringUartRun; cleanup releases its COM7 control and then destroys it after
    // the window.
    std::unique_ptr<wztest::FakeScripts> scripts;
    // A FIFO put where a settings file belongs, removed after the case.
    QString fifoPath;
};

void tst_windowsettings::init()
{
    appDir = QCoreApplication::applicationDirPath();
    temp.reset(new QTemporaryDir);
    QVERIFY(temp->isValid());
    // Clearing and syncing the store makes every case start as a first start, whatever earlier
    // cases or runs left in it.
    QSettings store("Orvanta", "WZFlashTool");
    store.clear();
    store.sync();
}

void tst_windowsettings::cleanup()
{
    // A script still held ends by itself once released.
    if (scripts)
        scripts->setControl("COM7", "release");
    // Waits up to 20 seconds for the flash tool's run to end before the window is deleted.
    if (win && WzMainWindowProbe::flashTool(win))
        QTRY_VERIFY_WITH_TIMEOUT(!WzMainWindowProbe::flashTool(win)->isRunning(), 20000);
    WzMainWindowProbe::deleteWindow();
    win = nullptr;
    scripts.reset();
    if (!fifoPath.isEmpty())
        QFile::remove(fifoPath);
    fifoPath.clear();
    // Removing these folders keeps later cases from seeing files made by this one.
    for (const char *folder : {"workFiles", "logs"})
        QDir(appDir + "/" + folder).removeRecursively();
    temp.reset();
}

int tst_windowsettings::leave(const QString &road)
{
    // Runs the step from inside the application's event loop and returns that loop's exit status,
    // which a clean exit makes 0. road "button" clicks Exit, "action" triggers the Exit menu
    // action, and any other value closes the window directly.
    return wztest::execApplication([this, road] {
        if (road == "button")
            form<QPushButton>("exitPushButton")->click();
        else if (road == "action")
            form<QAction>("actionExit")->trigger();
        else
            win->close();
    });
}

QString tst_windowsettings::writePit(const QString &folder, const QString &name)
{
    // Same-named files in different folders are distinct PIT files with one file name, as
    // samePitNameInTwoFolders needs; the single APP tag is the one chooseImage looks for.
    const QString path = temp->path() + "/" + folder + "/" + name;
    wztest::writeFile(path, "<PIT><FILE tag=\"APP\" size=\"0x1000\" offset=\"0x10000\"/></PIT>");
    return path;
}

QString tst_windowsettings::writeImage(const QString &relativePath)
{
    const QString path = temp->path() + "/" + relativePath;
    wztest::writeFile(path, QByteArray(64, 'i'));
    return path;
}

void tst_windowsettings::choosePit(const QString &path)
{
    // Set up before the click, because the click opens the file dialog and the answerer supplies
    // path as its answer.
    wztest::ModalAnswerer answerer;
    answerer.answerFile(path);
    form<QToolButton>("PITtoolButton")->click();
    // The PIT line edit showing the path confirms the window took the answer.
    QCOMPARE(form<QLineEdit>("PITlineEdit")->text(), path);
}

void tst_windowsettings::chooseImage(const QString &tag, const QString &path)
{
    QToolButton *button = nullptr;
    // Image rows are found by the text of their tool button, which is compared with the tag; if
    // two buttons carry the tag, the last one found is used.
    for (QToolButton *candidate :
         form<QGroupBox>("downloadFilesGroupBox")->findChildren<QToolButton *>())
        if (candidate->text() == tag)
            button = candidate;
    QVERIFY(button);
    wztest::ModalAnswerer answerer;
    answerer.answerFile(path);
    button->click();
    // The row's path edit must now show the chosen image.
    QCOMPARE(WzMainWindowProbe::imageRows(win).value(tag)->pathEdit->text(), path);
}

// With the store emptied by init, the window must show its defaults: flash mode, verify on,
// save/restore on, UART at 115200, the UART port box shown and the core-dump save box hidden.
void tst_windowsettings::firstStart()
{
    start();
    QCOMPARE(win->windowTitle(), QString("RUVirazIvuro"));
    QCOMPARE(form<QAction>("actionAbout_ReDuruvAzazuzer")->text(), QString("About RUVirazIvuro"));
    QVERIFY(form<QRadioButton>("flashRadioButton")->isChecked());
    QVERIFY(!form<QRadioButton>("coreDumpReadRadioButton")->isChecked());
    QVERIFY(form<QCheckBox>("verifyCheckBox")->isChecked());
    QVERIFY(form<QAction>("actionSave_Restore")->isChecked());
    QCOMPARE(form<QLineEdit>("uartBaudRateLineEdit")->text(), QString("115200"));
    QVERIFY(form<QRadioButton>("radioButtonUART")->isChecked());
    QVERIFY(!WzMainWindowProbe::jtagMode(win));
    QVERIFY(!form<QGroupBox>("uartSelectionGroupBox")->isHidden());
    QVERIFY(form<QGroupBox>("cdM4SaveAsGroupBox")->isHidden());
    auto *ports = form<QMultiComboBox>("uartPortComboBoxMulti");
    // Every system port is listed in the order QSerialPortInfo gives, and each item carries the
    // data true.
    const QList<QSerialPortInfo> systemPorts = QSerialPortInfo::availablePorts();
    QCOMPARE(ports->count(), systemPorts.size());
    for (int i = 0; i < ports->count(); ++i) {
        QCOMPARE(ports->itemText(i), systemPorts.at(i).portName());
        QVERIFY(ports->itemData(i).toBool());
    }
    // With no stored imagesDir, the images folder is the binary's own directory.
    QCOMPARE(WzMainWindowProbe::imagesDir(win), appDir);
    QCOMPARE(WzMainWindowProbe::rememberedPitFiles(win), QStringList());
}

void tst_windowsettings::roundTrip_data()
{
    // Each row leaves by a different road, so the settings must be written however the window is
    // left.
    QTest::addColumn<QString>("road");
    QTest::newRow("Exit button") << "button";
    QTest::newRow("Exit action") << "action";
    QTest::newRow("closing the window") << "close";
}

void tst_windowsettings::roundTrip()
{
    QFETCH(QString, road);
    start();
    // Each change shows up in one stored key: JTAG in modeJlink, the baud text in baudRate, the
    // PIT folder in imagesDir, the size in geometry and the hidden dock in windowState.
    form<QRadioButton>("radioButtonJTAG")->click();
    form<QLineEdit>("uartBaudRateLineEdit")->setText("921600");
    const QString pit = writePit("chosen folder");
    choosePit(pit);
    // Choosing a PIT file moves the images folder to the folder that holds it.
    const QString folder = QFileInfo(pit).absolutePath();
    QCOMPARE(WzMainWindowProbe::imagesDir(win), folder);
    win->resize(777, 555);
    form<QDockWidget>("logDockWidget")->hide();

    QCOMPARE(leave(road), 0);

    // A PIT file chosen without any image leaves no tagpaths keys, so the store holds exactly
    // these seven.
    QCOMPARE(storedKeys(),
             QStringList({"1.0/baudRate", "1.0/geometry", "1.0/imagesDir", "1.0/modeJlink",
                          "1.0/saveRestoreImages", "1.0/verifyAfterFlash", "1.0/windowState"}));
    QCOMPARE(stored("1.0/modeJlink").toBool(), true);
    QCOMPARE(stored("1.0/baudRate").toString(), QString("921600"));
    QCOMPARE(stored("1.0/imagesDir").toString(), folder);
    QCOMPARE(stored("1.0/verifyAfterFlash").toBool(), true);
    QCOMPARE(stored("1.0/saveRestoreImages").toBool(), true);

    // A second window reads the same store back.
    start();
    QVERIFY(form<QRadioButton>("radioButtonJTAG")->isChecked());
    QVERIFY(WzMainWindowProbe::jtagMode(win));
    // The UART port group stays hidden in JTAG mode.
    QVERIFY(form<QGroupBox>("uartSelectionGroupBox")->isHidden());
    QCOMPARE(form<QLineEdit>("uartBaudRateLineEdit")->text(), QString("921600"));
    QCOMPARE(WzMainWindowProbe::imagesDir(win), folder);
    QCOMPARE(win->size(), QSize(777, 555));
    QVERIFY(form<QDockWidget>("logDockWidget")->isHidden());

    // The empty answer cancels the dialog; what is checked is the folder it opened in, recorded as
    // the text of the first dialog seen, which must be the folder stored as imagesDir.
    wztest::ModalAnswerer answerer;
    answerer.answerFile(QString());
    form<QToolButton>("PITtoolButton")->click();
    QCOMPARE(answerer.seen.value(0).text, folder);
}

void tst_windowsettings::handWrittenStore_data()
{
    QTest::addColumn<bool>("saveRestore");
    QTest::newRow("Save/Restore on") << true;
    QTest::newRow("Save/Restore off") << false;
}

// Read without the window's own writer in between, and emptied whole on the way out.
void tst_windowsettings::handWrittenStore()
{
    QFETCH(bool, saveRestore);
    start();
    // Geometry bytes that cannot be parsed must leave the window at this size.
    const QSize formSize = win->size();
    WzMainWindowProbe::deleteWindow();
    {
        // Values with odd types: verifyAfterFlash is the string "false", and geometry and
        // windowState are bytes that hold no valid state.
        QSettings store("Orvanta", "WZFlashTool");
        // A key outside group 1.0 shows that leaving clears the whole store, not only the window's
        // group, since the expected keys below do not include it.
        store.setValue("elsewhere/key", "left by someone else");
        store.beginGroup("1.0");
        store.setValue("geometry", QByteArray("no geometry"));
        store.setValue("windowState", QByteArray("no state"));
        store.setValue("verifyAfterFlash", "false");
        store.setValue("saveRestoreImages", saveRestore);
        store.setValue("modeJlink", true);
        store.setValue("baudRate", "9600");
        store.setValue("imagesDir", "/images/here");
        // Tables are numbered per PIT file name; pitfilepath holds the folder, and every other key
        // holds an image path for that tag.
        store.setValue("tagpaths/pit.xml/1/pitfilepath", "/w/a");
        store.setValue("tagpaths/pit.xml/1/APP", "/w/a/first.bin");
        store.setValue("tagpaths/pit.xml/1/BOOT", "/w/a/boot.bin");
        // Names the same PIT file again: this table replaces the first.
        store.setValue("tagpaths/pit.xml/2/pitfilepath", "/w/a");
        store.setValue("tagpaths/pit.xml/2/APP", "/w/a/second.bin");
        store.setValue("tagpaths/other.xml/1/pitfilepath", "/w/b");
        store.setValue("tagpaths/other.xml/1/APP", "/w/b/app.bin");
    }

    start();
    QCOMPARE(win->size(), formSize);
    QVERIFY(!form<QCheckBox>("verifyCheckBox")->isChecked());
    // With saveRestoreImages false, the stored baud rate, JTAG mode and images folder are ignored
    // and the defaults shown, yet the PIT tables are still loaded.
    QCOMPARE(form<QAction>("actionSave_Restore")->isChecked(), saveRestore);
    QCOMPARE(form<QLineEdit>("uartBaudRateLineEdit")->text(),
             QString(saveRestore ? "9600" : "115200"));
    QCOMPARE(form<QRadioButton>("radioButtonJTAG")->isChecked(), saveRestore);
    QCOMPARE(form<QRadioButton>("radioButtonUART")->isChecked(), !saveRestore);
    QCOMPARE(WzMainWindowProbe::jtagMode(win), saveRestore);
    QCOMPARE(WzMainWindowProbe::imagesDir(win), saveRestore ? QString("/images/here") : appDir);
    // Each remembered PIT file is its folder joined with the file name.
    QCOMPARE(WzMainWindowProbe::rememberedPitFiles(win),
             QStringList({"/w/a/pit.xml", "/w/b/other.xml"}));
    using Table = QMap<QString, QString>;
    QCOMPARE(WzMainWindowProbe::tagPaths(win, "/w/a/pit.xml"),
             Table({{"APP", "/w/a/second.bin"}, {"pitfilepath", "/w/a"}}));
    QCOMPARE(WzMainWindowProbe::tagPaths(win, "/w/b/other.xml"),
             Table({{"APP", "/w/b/app.bin"}, {"pitfilepath", "/w/b"}}));

    QCOMPARE(leave("button"), 0);
    // Leaving rewrites the store: the foreign key and table 2 are gone. With save/restore on, the
    // surviving tables are numbered from 1 again, and BOOT is absent because table 2 replaced
    // table 1. With it off, no tables are written even though they were loaded.
    QStringList expected{"1.0/geometry", "1.0/saveRestoreImages", "1.0/verifyAfterFlash",
                         "1.0/windowState"};
    if (saveRestore)
        expected << "1.0/baudRate"
                 << "1.0/imagesDir"
                 << "1.0/modeJlink"
                 << "1.0/tagpaths/other.xml/1/APP"
                 << "1.0/tagpaths/other.xml/1/pitfilepath"
                 << "1.0/tagpaths/pit.xml/1/APP"
                 << "1.0/tagpaths/pit.xml/1/pitfilepath";
    expected.sort();
    QCOMPARE(storedKeys(), expected);
    if (saveRestore)
        QCOMPARE(stored("1.0/tagpaths/pit.xml/1/APP").toString(), QString("/w/a/second.bin"));
}

void tst_windowsettings::unreadableValue_data()
{
    // A string list that claims 2^31 entries: converting it runs out of memory.
    const QByteArray huge = "@Variant(\\0\\0\\0\\v\\x7f\\xff\\xff\\xff)";
    // Each row puts the huge value under one key and gives what the window must still show: the
    // baud text and the remembered tables, each as path|key=value entries.
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<QString>("unreadableKey");
    QTest::addColumn<QString>("baudRate");
    QTest::addColumn<QStringList>("remembered");

    // The store as the window writes it: the remembered paths are keys of the group 1.0.
    const auto store = [](const QByteArray &baud, const QByteArray &folder, const QByteArray &app) {
        // In an INI file QSettings writes the group separator as a backslash, so
        // tagpaths\pit.xml\1\APP is read as the key tagpaths/pit.xml/1/APP.
        return "[1.0]\nbaudRate=" + baud + "\nimagesDir=/images/here\nmodeJlink=true\n" +
                "saveRestoreImages=true\nverifyAfterFlash=false\n" +
                "tagpaths\\other.xml\\1\\pitfilepath=/w/b\ntagpaths\\other.xml\\1\\APP=/w/b/app\n" +
                "tagpaths\\pit.xml\\1\\pitfilepath=" + folder +
                "\ntagpaths\\pit.xml\\1\\APP=" + app + "\n";
    };
    // The other.xml table never holds the bad value, so every row expects it unchanged.
    const QString other = "/w/b/other.xml|APP=/w/b/app|pitfilepath=/w/b";
    // An unreadable baud rate falls back to 115200 while both tables survive.
    QTest::newRow("baud rate") << store(huge, "/w/a", "/w/a/app") << "1.0/baudRate"
                               << "115200"
                               << QStringList{"/w/a/pit.xml|APP=/w/a/app|pitfilepath=/w/a", other};
    // An unreadable image path drops only that tag; the table keeps its folder.
    QTest::newRow("remembered image path")
            << store("921600", "/w/a", huge) << "1.0/tagpaths/pit.xml/1/APP"
            << "921600" << QStringList{"/w/a/pit.xml|pitfilepath=/w/a", other};
    // Without its folder the table belongs to no PIT file.
    QTest::newRow("folder of a PIT file")
            << store("921600", huge, "/w/a/app") << "1.0/tagpaths/pit.xml/1/pitfilepath"
            << "921600" << QStringList{other};
}

// A value that Qt cannot convert takes its default alone and never ends the start; the log names
// that key, every other setting and remembered path is kept, and leaving writes them all back.
void tst_windowsettings::unreadableValue()
{
    QFETCH(QByteArray, store);
    QFETCH(QString, unreadableKey);
    QFETCH(QString, baudRate);
    QFETCH(QStringList, remembered);
    // Writes the raw INI text into the store's own file before any window exists.
    const QString file = QSettings("Orvanta", "WZFlashTool").fileName();
    QVERIFY(wztest::writeFile(file, store));

    // Renders each remembered table as one string: the PIT path first, then key=value pairs in the
    // QMap's key order.
    const auto rememberedNow = [this] {
        QStringList tables;
        for (const QString &pit : WzMainWindowProbe::rememberedPitFiles(win)) {
            QStringList entries{pit};
            const QMap<QString, QString> table = WzMainWindowProbe::tagPaths(win, pit);
            for (auto it = table.constBegin(); it != table.constEnd(); ++it)
                entries << it.key() + "=" + it.value();
            tables << entries.join("|");
        }
        return tables;
    };
    // Run after each start: the unreadable key may change nothing but its own value.
    const auto checkKept = [&] {
        QCOMPARE(form<QLineEdit>("uartBaudRateLineEdit")->text(), baudRate);
        QVERIFY(form<QRadioButton>("radioButtonJTAG")->isChecked());
        QVERIFY(!form<QCheckBox>("verifyCheckBox")->isChecked());
        QVERIFY(form<QAction>("actionSave_Restore")->isChecked());
        QCOMPARE(WzMainWindowProbe::imagesDir(win), QString("/images/here"));
        QCOMPARE(rememberedNow(), remembered);
    };

    start();
    checkKept();
    // The log holds a fixed prefix followed by the one unreadable key.
    QCOMPARE(form<QTextBrowser>("logTextBrowser")->toPlainText(),
             "Settings that could not be read take their defaults: " + unreadableKey);

    // After the rewrite the bad value is gone from the file, so the second start logs nothing and
    // must show the same state.
    QCOMPARE(leave("button"), 0);
    start();
    QCOMPARE(form<QTextBrowser>("logTextBrowser")->toPlainText(), QString());
    checkKept();
}

void tst_windowsettings::settingsFileThatBlocks_data()
{
    // One row blocks the program's own file; the other blocks the organisation-wide file one
    // folder up, which QSettings also reads as a fallback.
    QTest::addColumn<QString>("name");
    QTest::newRow("the program's own") << "Orvanta/WZFlashTool.conf";
    QTest::newRow("the organisation's") << "Orvanta.conf";
}

// A FIFO where the store's file should be would block the start for good: it is refused by name,
// never opened, and the window starts with its defaults and answers.
void tst_windowsettings::settingsFileThatBlocks()
{
    QFETCH(QString, name);
    // The config root is the folder above the one holding the store's file; cleanPath resolves the
    // '..'.
    const QString config = QFileInfo(QSettings("Orvanta", "WZFlashTool").fileName()).path() + "/..";
    const QString fifo = QDir::cleanPath(config + "/" + name);
    // A file left at this path by an earlier run would make mkfifo fail.
    QFile::remove(fifo);
    QVERIFY(QDir().mkpath(QFileInfo(fifo).path()));
    // mkfifo returns 0 on success; mode 0600 gives read and write to the owner only.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Recorded here so that cleanup removes the FIFO even when a check below fails.
    fifoPath = fifo;

    start();
    // The log names the refused path in full.
    QCOMPARE(form<QTextBrowser>("logTextBrowser")->toPlainText(),
             "The settings file '" + fifo +
                     "' is not a regular file: the window starts with its defaults and does not "
                     "write its settings.");
    QCOMPARE(form<QLineEdit>("uartBaudRateLineEdit")->text(), QString("115200"));
    QVERIFY(form<QCheckBox>("verifyCheckBox")->isChecked());

    // It answers: the About box comes and goes, and leaving ends the loop with status 0.
    wztest::ModalAnswerer answerer;
    // The answerer takes the About box; one entry in its summary shows the window still handles
    // actions.
    form<QAction>("actionAbout_ReDuruvAzazuzer")->trigger();
    QCOMPARE(answerer.summary().size(), 1);
    QCOMPARE(leave("button"), 0);
    // Leaving must not put a regular settings file in place of the FIFO.
    QVERIFY(!QFileInfo(fifo).isFile());
}

void tst_windowsettings::saveRestoreOff()
{
    start();
    form<QRadioButton>("radioButtonJTAG")->click();
    form<QLineEdit>("uartBaudRateLineEdit")->setText("921600");
    choosePit(writePit("a"));
    chooseImage("APP", writeImage("a/app.bin"));
    QCOMPARE(leave("button"), 0);
    // With save/restore on, the chosen image is stored in the first table of pit.xml.
    QVERIFY(storedKeys().contains("1.0/tagpaths/pit.xml/1/APP"));

    start();
    QCOMPARE(WzMainWindowProbe::rememberedPitFiles(win).size(), 1);
    form<QCheckBox>("verifyCheckBox")->setChecked(false);
    // Turning save/restore off at once forgets the remembered PIT files.
    form<QAction>("actionSave_Restore")->trigger();
    QVERIFY(!form<QAction>("actionSave_Restore")->isChecked());
    QCOMPARE(WzMainWindowProbe::rememberedPitFiles(win), QStringList());
    QCOMPARE(leave("button"), 0);

    // With save/restore off, leaving stores only these four keys; baudRate, modeJlink, imagesDir
    // and every table are dropped.
    QCOMPARE(storedKeys(),
             QStringList({"1.0/geometry", "1.0/saveRestoreImages", "1.0/verifyAfterFlash",
                          "1.0/windowState"}));
    QCOMPARE(stored("1.0/saveRestoreImages").toBool(), false);
    QCOMPARE(stored("1.0/verifyAfterFlash").toBool(), false);

    // The third window sees save/restore off, so it shows the default mode, baud rate and images
    // folder, while verify stays off.
    start();
    QVERIFY(!form<QAction>("actionSave_Restore")->isChecked());
    QVERIFY(!form<QCheckBox>("verifyCheckBox")->isChecked());
    QVERIFY(form<QRadioButton>("radioButtonUART")->isChecked());
    QVERIFY(!WzMainWindowProbe::jtagMode(win));
    QVERIFY(!form<QGroupBox>("uartSelectionGroupBox")->isHidden());
    QCOMPARE(form<QLineEdit>("uartBaudRateLineEdit")->text(), QString("115200"));
    QCOMPARE(WzMainWindowProbe::imagesDir(win), appDir);
    QCOMPARE(WzMainWindowProbe::rememberedPitFiles(win), QStringList());
}

void tst_windowsettings::emptyBaudRate()
{
    start();
    // An empty baud rate is still stored, as an empty string.
    form<QLineEdit>("uartBaudRateLineEdit")->clear();
    QCOMPARE(leave("button"), 0);
    QVERIFY(storedKeys().contains("1.0/baudRate"));
    QCOMPARE(stored("1.0/baudRate").toString(), QString(""));

    start();
    // Read back, the empty value gives way to the default 115200.
    QCOMPARE(form<QLineEdit>("uartBaudRateLineEdit")->text(), QString("115200"));
}

void tst_windowsettings::samePitNameInTwoFolders()
{
    // Chosen in the other order than they are stored; upper case sorts first.
    const QString pitA = writePit("a");
    const QString pitB = writePit("B");
    const QString pitOther = writePit("a", "other.xml");
    const QString imageA = writeImage("a/app.bin");
    const QString imageB = writeImage("B/app.bin");
    const QString imageOther = writeImage("a/other.bin");
    start();
    // The choosing order is a/pit.xml, B/pit.xml, then a/other.xml.
    choosePit(pitA);
    chooseImage("APP", imageA);
    choosePit(pitB);
    chooseImage("APP", imageB);
    choosePit(pitOther);
    chooseImage("APP", imageOther);
    QCOMPARE(leave("button"), 0);

    const QString a = temp->path() + "/a";
    const QString b = temp->path() + "/B";
    QSettings store("Orvanta", "WZFlashTool");
    store.beginGroup("1.0/tagpaths");
    QStringList keys = store.allKeys();
    keys.sort();
    QCOMPARE(keys,
             QStringList({"other.xml/1/APP", "other.xml/1/pitfilepath", "pit.xml/1/APP",
                          "pit.xml/1/pitfilepath", "pit.xml/2/APP", "pit.xml/2/pitfilepath"}));
    // So B's pit.xml is table 1 and a's is table 2, whatever order they were chosen in.
    QCOMPARE(store.value("pit.xml/1/pitfilepath").toString(), b);
    QCOMPARE(store.value("pit.xml/1/APP").toString(), imageB);
    QCOMPARE(store.value("pit.xml/2/pitfilepath").toString(), a);
    QCOMPARE(store.value("pit.xml/2/APP").toString(), imageA);
    QCOMPARE(store.value("other.xml/1/pitfilepath").toString(), a);
    QCOMPARE(store.value("other.xml/1/APP").toString(), imageOther);
    store.endGroup();

    start();
    // The remembered list is in full-path order: .../B/pit.xml, then .../a/other.xml, then
    // .../a/pit.xml.
    QCOMPARE(WzMainWindowProbe::rememberedPitFiles(win), QStringList({pitB, pitOther, pitA}));
    using Table = QMap<QString, QString>;
    QCOMPARE(WzMainWindowProbe::tagPaths(win, pitA), Table({{"APP", imageA}, {"pitfilepath", a}}));
    QCOMPARE(WzMainWindowProbe::tagPaths(win, pitB), Table({{"APP", imageB}, {"pitfilepath", b}}));
    // Choosing pitA again fills its APP row from the remembered table.
    choosePit(pitA);
    QCOMPARE(WzMainWindowProbe::imageRows(win).value("APP")->pathEdit->text(), imageA);

    // Read back and written again, the numbering starts at 1 once more.
    QCOMPARE(leave("button"), 0);
    QCOMPARE(stored("1.0/tagpaths/pit.xml/1/APP").toString(), imageB);
    QCOMPARE(stored("1.0/tagpaths/pit.xml/2/APP").toString(), imageA);
    // No third table is added for the PIT file that was chosen twice.
    QVERIFY(!storedKeys().contains("1.0/tagpaths/pit.xml/3/APP"));
}

void tst_windowsettings::saveRestoreUncheckedAndCheckedAgain()
{
    const QString pitA = writePit("a");
    const QString pitB = writePit("b");
    const QString imageB = writeImage("b/app.bin");
    start();
    choosePit(pitA);
    chooseImage("APP", writeImage("a/app.bin"));
    // Turning save/restore off forgets pitA's table and turning it back on does not restore it, so
    // only pitB's table, chosen afterwards, is stored.
    form<QAction>("actionSave_Restore")->trigger();
    form<QAction>("actionSave_Restore")->trigger();
    QVERIFY(form<QAction>("actionSave_Restore")->isChecked());
    choosePit(pitB);
    chooseImage("APP", imageB);
    QCOMPARE(leave("button"), 0);

    QSettings store("Orvanta", "WZFlashTool");
    store.beginGroup("1.0/tagpaths");
    QStringList keys = store.allKeys();
    keys.sort();
    QCOMPARE(keys, QStringList({"pit.xml/1/APP", "pit.xml/1/pitfilepath"}));
    QCOMPARE(store.value("pit.xml/1/APP").toString(), imageB);
}

void tst_windowsettings::aboutBox()
{
    start();
    wztest::ModalAnswerer answerer;
    // The title, the two-line text joined by CR LF and the single OK button are compared exactly.
    form<QAction>("actionAbout_ReDuruvAzazuzer")->trigger();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen.at(0).title, QString("Orvanta"));
    QCOMPARE(answerer.seen.at(0).text, QString("RUVirazIvuro\r\nVersion 1.0"));
    QCOMPARE(answerer.seen.at(0).buttons, QStringList({"OK"}));
}

void tst_windowsettings::exitDuringUartRun_data()
{
    // Both leaving roads are tried with each answer to the close question.
    QTest::addColumn<QString>("road");
    QTest::addColumn<bool>("abort");
    QTest::newRow("Exit button, Yes") << "button" << true;
    QTest::newRow("Exit button, No") << "button" << false;
    QTest::newRow("closing, Yes") << "close" << true;
    QTest::newRow("closing, No") << "close" << false;
}

void tst_windowsettings::exitDuringUartRun()
{
    QFETCH(QString, road);
    QFETCH(bool, abort);
    // The COM7 controls make the fake script wait until released and give "flashed" as output,
    // which the log checks below look for.
    scripts = std::make_unique<wztest::FakeScripts>();
    QVERIFY(scripts->isValid());
    scripts->writeUartScript();
    scripts->setControl("COM7", "hold");
    scripts->setControl("COM7", "out", "flashed");
    const QString pit = writePit("run");
    const QString image = writeImage("run/app.bin");

    start();
    choosePit(pit);
    chooseImage("APP", image);
    auto *ports = form<QMultiComboBox>("uartPortComboBoxMulti");
    // Only COM7 is offered, so the run makes exactly one script call.
    ports->clear();
    ports->addItem("COM7", true);
    form<QLineEdit>("uartBaudRateLineEdit")->setText("57600");
    form<QPushButton>("startPushButton")->click();
    FlashTool *tool = WzMainWindowProbe::flashTool(win);
    QVERIFY(tool && tool->isRunning());
    // Waits until the script has been called once, so the run is under way before leaving.
    QTRY_COMPARE_WITH_TIMEOUT(scripts->calls().size(), 1, 20000);

    wztest::ModalAnswerer answerer;
    // Yes aborts the run; No lets it finish before the window closes.
    answerer.answerBox(abort ? QMessageBox::Yes : QMessageBox::No);
    // Waiting, the window lets the script finish once the question has been answered.
    QTimer releaser;
    // Polls every 10 ms. On No, once the question has been seen, the script is released so the run
    // can end; on Yes it is never released.
    connect(&releaser, &QTimer::timeout, [&] {
        if (abort || answerer.seen.isEmpty())
            return;
        releaser.stop();
        scripts->setControl("COM7", "release");
    });
    releaser.start(10);
    QCOMPARE(leave(road), 0);

    // Exactly one question box appears, with Yes and No as its buttons.
    QCOMPARE(answerer.summary(), QStringList({"question|Orvanta|" + closeQuestion}));
    QCOMPARE(answerer.seen.at(0).buttons, QStringList({"&Yes", "&No"}));
    const QString log = form<QTextBrowser>("logTextBrowser")->toPlainText();
    if (abort) {
        // Never released: only the kill ends the script.
        QTRY_VERIFY_WITH_TIMEOUT(!tool->isRunning(), 20000);
        QVERIFY(!log.contains("flashed"));
        QCOMPARE(win->statusBar()->currentMessage(), QString());
    } else {
        // Checked at once: the loop ended only after the run had.
        QVERIFY(!tool->isRunning());
        QVERIFY(log.contains("flashed"));
        QCOMPARE(win->statusBar()->currentMessage(), QString("Done."));
    }
    // The settings are written with either answer, including the baud rate and the image chosen
    // for this run.
    QCOMPARE(stored("1.0/baudRate").toString(), QString("57600"));
    QCOMPARE(stored("1.0/tagpaths/pit.xml/1/APP").toString(), image);
    QVERIFY(storedKeys().contains("1.0/geometry"));
}

WZ_TEST_MAIN_PRIVATE_CONFIG(tst_windowsettings)
#include "tst_windowsettings.moc"
