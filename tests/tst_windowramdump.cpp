/*
 * Tests the main window's RAM dump task: switching to it and back, the two folder choosers, the
 * refusals that come before any process starts, the cmd.exe call of uartRamDump.bat, how the
 * call's exit and output appear, the refusals while a dump runs, closing the window mid-dump, and
 * the port-number extraction. init builds a fresh window and a TeraTerm folder holding an empty
 * batch file beside the application, and points the command program's record at a per-case
 * temporary file; cleanup removes both. Widgets are reached by object name through form(), and
 * inner state through WzMainWindowProbe. Cases that must end the event loop run inside
 * wztest::execApplication.
 */
#include "modalanswerer.h"
#include "privateconfig.h"
#include "qmulticombobox.h"
#include "testsupport.h"
#include "windowprobe.h"
#include "windowtest.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPortInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <csignal>
#include <memory>

using wztest::formChild;

namespace {

// Message boxes are compared in the "kind|title|text" form that ModalAnswerer's summary() gives;
// busyDuringDump expects this one six times.
const QString busyWarning =
        "warning|Orvanta|Flashing process still running, Please wait for it to finish.";
// Expected both when the batch call exits with a failure and when it cannot be started at all.
const QString dumpFailedBox = "critical|Orvanta|Dumping Failed!";

// The first lines of every dump's log.
QString dumpLogStart()
{
    // The log is compared whole, so it must have been emptied when the task was entered;
    // taskLayout checks that switching clears it.
    return QString(43, QLatin1Char('*')) + "\nStarted...";
}

// Notes the progress bar's value whenever a message box appears, before anyone answers it, even
// one that closes again at once.
class ProgressAtBox : public QObject
{
public:
    // Filtering on qApp catches boxes created and shown from inside the window's own slots; the
    // destructor removes the filter so it never outlives this stack object, and the bar must
    // outlive it.
    explicit ProgressAtBox(QProgressBar *bar) : bar(bar) { qApp->installEventFilter(this); }
    ~ProgressAtBox() override { qApp->removeEventFilter(this); }
    QList<int> values;

protected:
    // Returns false so the Show event still reaches the box. For example, batchResult expects
    // {100} on a failed exit, while batchNotStarted expects {0}, although the bar reads -1
    // afterwards in both.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<QMessageBox *>(watched))
            values.append(bar->value());
        return false;
    }

private:
    QProgressBar *bar;
};

} // namespace

class tst_windowramdump : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void taskLayout_data();
    void taskLayout();
    void folderButtons_data();
    void folderButtons();
    void refusals_data();
    void refusals();
    void batchCall_data();
    void batchCall();
    void batchResult_data();
    void batchResult();
    void batchNotStarted();
    void busyDuringDump();
    void closeDuringDump();
    void portNumber_data();
    void portNumber();

private:
    // Looks a child of win up by object name; T must match the widget's real type.
    template<class T> T *form(const char *name) { return formChild<T>(win, name); }
    void enterDumpTask();
    void setPorts(const QStringList &entries);
    QStringList portEntries();
    QStringList systemPorts();
    QString log() { return form<QTextBrowser>("logTextBrowser")->toPlainText(); }
    QString status() { return win->statusBar()->currentMessage(); }
    // -1 is what a QProgressBar with minimum 0 reads after reset(), which every error case
    // expects.
    int progress() { return form<QProgressBar>("progressBar")->value(); }
    // The stand-in's record: process id, working folder, then each argument.
    QStringList batchRecord();

    // Made by WzMainWindowProbe::freshWindow in init and deleted through the probe in cleanup;
    // null between cases.
    wzMainWindow *win = nullptr;
    // Made anew for each case, so record, output and release files never carry from one case to
    // the next.
    std::unique_ptr<QTemporaryDir> temp;
    QString appDir;
    QString teraTerm;
    QString recordPath;
};

// The PATH change lasts for the whole run; the ":" separator is the POSIX one, matching the ::kill
// used in closeDuringDump. batchNotStarted swaps PATH briefly and restores it.
void tst_windowramdump::initTestCase()
{
    // The stand-in cmd.exe comes first.
    qputenv("PATH", wztest::standinsDir().toUtf8() + ":" + qgetenv("PATH"));
}

void tst_windowramdump::init()
{
    appDir = QCoreApplication::applicationDirPath();
    teraTerm = appDir + "/TeraTerm";
    // Both removals run because a refusals case may have left TeraTerm as a plain file rather than
    // a folder.
    QFile::remove(teraTerm);
    QDir(teraTerm).removeRecursively();
    QVERIFY(QDir().mkpath(teraTerm));
    // Only the file's presence counts here; the "no bat" refusal deletes it to reach the not-found
    // branch.
    QFile bat(teraTerm + "/uartRamDump.bat");
    QVERIFY(bat.open(QIODevice::WriteOnly));
    bat.close();

    temp.reset(new QTemporaryDir);
    QVERIFY(temp->isValid());
    recordPath = temp->path() + "/record";
    // The tests treat this file's existence as proof that the batch call started: refusals expects
    // it absent, and busyDuringDump and closeDuringDump poll for it.
    qputenv("WZ_CMD_RECORD", recordPath.toLocal8Bit());
    // qputenv changes the process environment, so values set by batchResult, busyDuringDump or
    // closeDuringDump would otherwise reach every later case.
    qunsetenv("WZ_CMD_OUTPUT_FILE");
    qunsetenv("WZ_CMD_WAIT_FOR");
    qunsetenv("WZ_CMD_EXIT");
    qunsetenv("WZ_CMD_CHILD_RECORD");
    // A window built from default settings; closeDuringDump and the geometry check afterwards rely
    // on nothing being stored beforehand.
    QSettings("Orvanta", "WZFlashTool").clear();
    win = WzMainWindowProbe::freshWindow();
}

void tst_windowramdump::cleanup()
{
    WzMainWindowProbe::deleteWindow();
    win = nullptr;
    QFile::remove(teraTerm);
    QDir(teraTerm).removeRecursively();
    temp.reset();
}

// Afterwards the M4 location is the temporary folder and COM7 is the one ticked port; the file
// name and baud rate stay as the window sets them, and batchResult relies on those defaults
// passing the checks.
void tst_windowramdump::enterDumpTask()
{
    // The selector is hidden in the product; shown here, it is used as a user would.
    form<QGroupBox>("taskGroupBox")->show();
    form<QRadioButton>("coreDumpReadRadioButton")->click();
    form<QLineEdit>("cdM4LocationLineEdit")->setText(temp->path());
    // Must come after the radio click, because entering the task lists the system's ports afresh
    // and would replace entries set earlier.
    setPorts({"COM7"});
}

// Entries of the port box; a leading "-" marks one that is not ticked.
void tst_windowramdump::setPorts(const QStringList &entries)
{
    // For example {"-COM3", "COM12"} adds COM3 unticked and COM12 ticked; the tick is kept as the
    // item's bool data.
    auto *box = form<QMultiComboBox>("uartPortComboBoxMulti");
    box->clear();
    for (const QString &entry : entries) {
        const bool ticked = !entry.startsWith('-');
        box->addItem(ticked ? entry : entry.mid(1), ticked);
    }
}

// Uses the same "-" notation as setPorts, so comparing with plain systemPorts() names also proves
// every listed port comes ticked.
QStringList tst_windowramdump::portEntries()
{
    auto *box = form<QMultiComboBox>("uartPortComboBoxMulti");
    QStringList entries;
    for (int i = 0; i < box->count(); ++i)
        entries << (box->itemData(i).toBool() ? "" : "-") + box->itemText(i);
    return entries;
}

QStringList tst_windowramdump::systemPorts()
{
    QStringList names;
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts())
        names << port.portName();
    return names;
}

QStringList tst_windowramdump::batchRecord()
{
    const QByteArray bytes = wztest::readFile(recordPath);
    // A missing or empty record gives an empty list, which closeDuringDump's timer reads as "not
    // started yet".
    if (bytes.isEmpty())
        return QStringList();
    // For example "a\0b\0" splits into "a", "b" and an empty last field.
    QStringList fields =
            QString::fromUtf8(bytes.constData(), bytes.size()).split(QLatin1Char('\0'));
    fields.removeLast(); // every field ends with NUL
    return fields;
}

void tst_windowramdump::taskLayout_data()
{
    QTest::addColumn<bool>("jtag");
    QTest::newRow("UART") << false;
    QTest::newRow("JTAG") << true;
}

// Log, PIT path and status are seeded first so that entering the task can be seen clearing them.
// The dump task forces UART whatever was chosen, and leaving it restores the JTAG choice.
void tst_windowramdump::taskLayout()
{
    QFETCH(bool, jtag);
    if (jtag)
        form<QRadioButton>("radioButtonJTAG")->click();
    QCOMPARE(WzMainWindowProbe::jtagMode(win), jtag);
    win->appendLog("before the switch");
    form<QLineEdit>("PITlineEdit")->setText("/somewhere/pit.xml");
    win->statusBar()->showMessage("Done.");

    form<QGroupBox>("taskGroupBox")->show();
    form<QRadioButton>("coreDumpReadRadioButton")->click();
    QVERIFY(form<QRadioButton>("coreDumpReadRadioButton")->isChecked());
    QVERIFY(!form<QRadioButton>("flashRadioButton")->isChecked());
    QCOMPARE(log(), QString());
    QCOMPARE(form<QLineEdit>("PITlineEdit")->text(), QString());
    QCOMPARE(status(), QString());
    QVERIFY(!form<QGroupBox>("cdM4SaveAsGroupBox")->isHidden());
    QVERIFY(!form<QGroupBox>("uartSelectionGroupBox")->isHidden());
    QVERIFY(form<QGroupBox>("cdHxuSaveAsGroupBox")->isHidden());
    QVERIFY(form<QGroupBox>("downloadFilesGroupBox")->isHidden());
    QVERIFY(form<QGroupBox>("modeSelectionGroupBox")->isHidden());
    QVERIFY(form<QFrame>("line")->isHidden());
    QVERIFY(form<QFrame>("line_2")->isHidden());
    QVERIFY(!WzMainWindowProbe::jtagMode(win));
    QCOMPARE(portEntries(), systemPorts());
    QCOMPARE(form<QLineEdit>("cdM4FileNameLineEdit")->text(), QString("M4_COREDUMP.bin"));
    QCOMPARE(form<QLineEdit>("cdHxuFileNameLineEdit")->text(), QString("HXU_COREDUMP.bin"));
    // value(0) yields an empty string when the platform reports no Documents location.
    QCOMPARE(form<QLineEdit>("cdM4LocationLineEdit")->text(),
             QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation).value(0));
    QCOMPARE(form<QLineEdit>("cdHxuLocationLineEdit")->text(), appDir);

    // A port no system lists, so the check after switching back can tell a fresh listing from a
    // kept one.
    setPorts({"COM99"});
    win->appendLog("during the dump task");
    form<QRadioButton>("flashRadioButton")->click();
    QVERIFY(form<QRadioButton>("flashRadioButton")->isChecked());
    QVERIFY(!form<QRadioButton>("coreDumpReadRadioButton")->isChecked());
    QCOMPARE(log(), QString());
    QVERIFY(form<QGroupBox>("cdM4SaveAsGroupBox")->isHidden());
    QVERIFY(form<QGroupBox>("cdHxuSaveAsGroupBox")->isHidden());
    QVERIFY(!form<QGroupBox>("downloadFilesGroupBox")->isHidden());
    QVERIFY(!form<QGroupBox>("modeSelectionGroupBox")->isHidden());
    QVERIFY(!form<QFrame>("line")->isHidden());
    QVERIFY(!form<QFrame>("line_2")->isHidden());
    QCOMPARE(WzMainWindowProbe::jtagMode(win), jtag);
    QCOMPARE(form<QGroupBox>("uartSelectionGroupBox")->isHidden(), jtag);
    QCOMPARE(form<QRadioButton>("radioButtonJTAG")->isChecked(), jtag);
    if (!jtag)
        QCOMPARE(portEntries(), systemPorts()); // listed afresh
}

// Each chooser fills the other location only when that one is empty; "cancelled" rows feed the
// dialog an empty string.
void tst_windowramdump::folderButtons_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QByteArray>("ownField");
    QTest::addColumn<QByteArray>("otherField");
    QTest::addColumn<bool>("choose");
    QTest::addColumn<bool>("otherEmpty");
    const QByteArray m4 = "cdM4DirBrowserToolButton";
    const QByteArray hxu = "cdHxuDirBrowserToolButton";
    const QByteArray m4Field = "cdM4LocationLineEdit";
    const QByteArray hxuField = "cdHxuLocationLineEdit";
    QTest::newRow("M4 cancelled") << m4 << m4Field << hxuField << false << false;
    QTest::newRow("M4 cancelled, HXU empty") << m4 << m4Field << hxuField << false << true;
    QTest::newRow("M4 chosen") << m4 << m4Field << hxuField << true << false;
    QTest::newRow("M4 chosen, HXU empty") << m4 << m4Field << hxuField << true << true;
    QTest::newRow("HXU cancelled") << hxu << hxuField << m4Field << false << false;
    QTest::newRow("HXU chosen") << hxu << hxuField << m4Field << true << false;
    QTest::newRow("HXU chosen, M4 empty") << hxu << hxuField << m4Field << true << true;
}

void tst_windowramdump::folderButtons()
{
    QFETCH(QByteArray, button);
    QFETCH(QByteArray, ownField);
    QFETCH(QByteArray, otherField);
    QFETCH(bool, choose);
    QFETCH(bool, otherEmpty);
    enterDumpTask();
    QLineEdit *own = form<QLineEdit>(ownField);
    QLineEdit *other = form<QLineEdit>(otherField);
    own->setText("/before/own");
    other->setText(otherEmpty ? QString() : QString("/before/other"));
    const QString ownBefore = own->text();
    const QString otherBefore = other->text();
    const QString folder = temp->path() + "/dump folder";
    QVERIFY(QDir().mkpath(folder));

    wztest::ModalAnswerer answerer;
    // The first dialog chooses or cancels; the second always cancels and only serves to show where
    // the next dialog starts.
    answerer.answerFile(choose ? folder : QString());
    answerer.answerFile(QString());
    form<QToolButton>(button)->click();
    form<QToolButton>(button)->click(); // shows where later dialogs start

    // For example "M4 chosen, HXU empty": the first dialog starts at appDir, both fields and
    // imagesDir become the folder, and the second dialog starts there; on cancel everything stays
    // at appDir.
    const QString startAfter = choose ? folder : appDir;
    QCOMPARE(answerer.summary(),
             QStringList({"file dialog|Select Directory|" + appDir,
                          "file dialog|Select Directory|" + startAfter}));
    QCOMPARE(WzMainWindowProbe::imagesDir(win), startAfter);
    QCOMPARE(own->text(), choose ? folder : ownBefore);
    QCOMPARE(other->text(), choose && otherEmpty ? folder : otherBefore);
}

// The rows also fix the order of checks: an empty name wins over a bad baud rate, and a bad baud
// rate over a missing port. An empty logLine means no line follows the start lines.
void tst_windowramdump::refusals_data()
{
    QTest::addColumn<QString>("teraTermState"); // full, missing, plain file, no bat, recv file
    QTest::addColumn<bool>("emptyLocation");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("logLine");

    const QString name = "M4_COREDUMP.bin";
    const QStringList com7{"COM7"};
    const QStringList locationBox{"critical|Orvanta|Specify the Dump Location"};
    const QStringList baudBox{"warning|Orvanta|Select Valid Baud Rate"};
    const QStringList noPortBox{"warning|Orvanta|No COM ports selected"};
    QTest::newRow("empty location")
            << "full" << true << name << "115200" << com7 << locationBox << "Invalid File Path";
    QTest::newRow("empty file name") << "full" << false << ""
                                     << "115200" << com7 << locationBox << "Invalid File Path";
    QTest::newRow("empty name before a bad baud rate")
            << "full" << false << ""
            << "115k" << com7 << locationBox << "Invalid File Path";
    QTest::newRow("baud 115k") << "full" << false << name << "115k" << com7 << baudBox
                               << "Invalid Baud rate";
    QTest::newRow("empty baud") << "full" << false << name << "" << com7 << baudBox
                                << "Invalid Baud rate";
    QTest::newRow("bad baud before no port")
            << "full" << false << name << "115k" << QStringList() << baudBox << "Invalid Baud rate";
    QTest::newRow("no port entries")
            << "full" << false << name << "115200" << QStringList() << noPortBox << "";
    QTest::newRow("no port ticked") << "full" << false << name << "115200"
                                    << QStringList({"-COM3", "-COM4"}) << noPortBox << "";
    // A ticked port whose name yields no digits counts as no port, matching "COM alone" in
    // portNumber_data.
    QTest::newRow("ticked port without digits") << "full" << false << name << "115200"
                                                << QStringList({"-COM3", "COM"}) << noPortBox << "";
    QTest::newRow("no TeraTerm folder") << "missing" << false << name << "115200" << com7
                                        << QStringList() << "TeraTerm directory not found";
    QTest::newRow("TeraTerm is a file") << "plain file" << false << name << "115200" << com7
                                        << QStringList() << "TeraTerm directory not found";
    QTest::newRow("no batch file") << "no bat" << false << name << "115200" << com7 << QStringList()
                                   << "Uart's \"uartRamDump.bat\" not found found in installation";
    QTest::newRow("receive folder cannot be made")
            << "recv file" << false << name << "115200" << com7
            << QStringList({"critical|Orvanta|Unable to create the dumpRecv directory"}) << "";
}

void tst_windowramdump::refusals()
{
    QFETCH(QString, teraTermState);
    QFETCH(bool, emptyLocation);
    QFETCH(QString, fileName);
    QFETCH(QString, baud);
    QFETCH(QStringList, ports);
    QFETCH(QStringList, boxes);
    QFETCH(QString, logLine);

    // The TeraTerm folder is shaped as each state needs before the window looks at it; "full"
    // keeps what init made.
    if (teraTermState == "missing" || teraTermState == "plain file")
        QVERIFY(QDir(teraTerm).removeRecursively());
    if (teraTermState == "plain file")
        QVERIFY(QFile(teraTerm).open(QIODevice::WriteOnly));
    if (teraTermState == "no bat")
        QVERIFY(QFile::remove(teraTerm + "/uartRamDump.bat"));
    // A plain file in the receive folder's place: it does not count as the folder, and the
    // folder cannot be made over it (permissions alone would not stop the root user).
    if (teraTermState == "recv file")
        QVERIFY(QFile(teraTerm + "/dumpRecv").open(QIODevice::WriteOnly));

    enterDumpTask();
    if (emptyLocation)
        form<QLineEdit>("cdM4LocationLineEdit")->clear();
    form<QLineEdit>("cdM4FileNameLineEdit")->setText(fileName);
    form<QLineEdit>("uartBaudRateLineEdit")->setText(baud);
    setPorts(ports);

    wztest::ModalAnswerer answerer;
    form<QPushButton>("startPushButton")->click();

    // Every refusal leaves the window idle and editable, never runs the command program and never
    // makes a dumpRecv folder, even where a plain file has that name.
    QCOMPARE(answerer.summary(), boxes);
    QCOMPARE(log(), dumpLogStart() + (logLine.isEmpty() ? QString() : "\n" + logLine));
    QCOMPARE(status(), QString("Error."));
    QCOMPARE(progress(), -1);
    QVERIFY(!WzMainWindowProbe::busy(win));
    QVERIFY(form<QPushButton>("startPushButton")->isEnabled());
    QVERIFY(!form<QLineEdit>("cdM4FileNameLineEdit")->isReadOnly());
    QVERIFY(!QFile::exists(recordPath));
    QCOMPARE(QFileInfo(teraTerm + "/dumpRecv").isDir(), false);
}

void tst_windowramdump::batchCall_data()
{
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("portNumber");

    // The port number comes from the first ticked entry: {"-COM3", "COM12", "COM7"} gives "12".
    QTest::newRow("one port") << QStringList({"COM7"}) << "M4_COREDUMP.bin"
                              << "921600"
                              << "7";
    QTest::newRow("first ticked of several")
            << QStringList({"-COM3", "COM12", "COM7"}) << "M4_COREDUMP.bin"
            << "115200"
            << "12";
    QTest::newRow("name with a subfolder") << QStringList({"COM3"}) << "sub/core.bin"
                                           << "9600"
                                           << "3";
#ifndef Q_OS_WIN
    // Without a command interpreter in between, any name reaches the batch file as it stands.
    QTest::newRow("name with quotes and operators")
            << QStringList({"COM3"}) << "a&b \"c\" %PATH%.bin"
            << "115200"
            << "3";
#endif
}

void tst_windowramdump::batchCall()
{
    QFETCH(QStringList, ports);
    QFETCH(QString, fileName);
    QFETCH(QString, baud);
    QFETCH(QString, portNumber);
    enterDumpTask();
    setPorts(ports);
    form<QLineEdit>("cdM4FileNameLineEdit")->setText(fileName);
    form<QLineEdit>("uartBaudRateLineEdit")->setText(baud);
    const QString folder = temp->path() + "/dump folder";
    QVERIFY(QDir().mkpath(folder));
    // Proves that starting the dump makes the receive folder, checked afterwards.
    QVERIFY(!QFileInfo::exists(teraTerm + "/dumpRecv"));

    wztest::ModalAnswerer answerer;
    answerer.answerFile(folder);
    form<QToolButton>("cdM4DirBrowserToolButton")->click();
    QCOMPARE(form<QLineEdit>("cdM4LocationLineEdit")->text(), folder);
    form<QPushButton>("startPushButton")->click();

    // Only the dump file's path gets backslashes, subfolders included: "<temp>/dump
    // folder/sub/core.bin" becomes "<temp>\dump folder\sub\core.bin"; the receive folder argument
    // keeps its forward slashes.
    QString dumpFile = folder + "/" + fileName;
    dumpFile.replace('/', '\\');
    const QStringList arguments{
            "/c", "uartRamDump.bat", portNumber, baud, appDir + "/TeraTerm/dumpRecv", dumpFile};
    QCOMPARE(answerer.summary(), QStringList({"file dialog|Select Directory|" + appDir}));
    const QStringList record = batchRecord();
    // mid(1) skips the process id; joining with newlines makes a mismatch print as one readable
    // string.
    QCOMPARE(record.mid(1).join('\n'), (QStringList({teraTerm}) + arguments).join('\n'));
    const QProcess &process = WzMainWindowProbe::ramDumpProcess(win);
    QCOMPARE(process.program(), QString("cmd.exe"));
    QCOMPARE(process.arguments().join('\n'), arguments.join('\n'));
    QCOMPARE(process.workingDirectory(), appDir + "/TeraTerm/");
    QVERIFY(QFileInfo(teraTerm + "/dumpRecv").isDir());
    // The click returns only after the batch call has ended, so the status already reads Done.
    QCOMPARE(status(), QString("Done."));
}

void tst_windowramdump::batchResult_data()
{
    QTest::addColumn<QByteArray>("exitCode");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("dumped");

    QTest::newRow("exit 0") << QByteArray("0") << QByteArray("dump read\n4096 bytes")
                            << "dump read\n4096 bytes" << true;
    // The length 14 keeps the NUL and the text after it in the array; the expected log shows only
    // the part before the NUL.
    QTest::newRow("exit 0, text up to NUL") << QByteArray("0")
                                            << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                                          "e\0hidden",
                                                          14)
                                            << QString::fromUtf8("Grüße") << true;
    QTest::newRow("exit 1") << QByteArray("1") << QByteArray("no answer from the target")
                            << "no answer from the target" << false;
    QTest::newRow("exit 2") << QByteArray("2") << QByteArray("port busy") << "port busy" << false;
    // "kill" makes the call end without an exit code, which counts as failure like any non-zero
    // exit.
    QTest::newRow("killed") << QByteArray("kill") << QByteArray("half a dump") << "half a dump"
                            << false;
}

// The command program's output and exit code are set through the environment before the window
// starts the call.
void tst_windowramdump::batchResult()
{
    QFETCH(QByteArray, exitCode);
    QFETCH(QByteArray, output);
    QFETCH(QString, shown);
    QFETCH(bool, dumped);
    const QString outputFile = temp->path() + "/output";
    QFile out(outputFile);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(output);
    out.close();
    qputenv("WZ_CMD_OUTPUT_FILE", outputFile.toLocal8Bit());
    qputenv("WZ_CMD_EXIT", exitCode);
    enterDumpTask();

    wztest::ModalAnswerer answerer;
    ProgressAtBox progressAtBox(form<QProgressBar>("progressBar"));
    form<QPushButton>("startPushButton")->click();

    QCOMPARE(log(), dumpLogStart() + "\n" + shown);
    // Success shows no box and leaves the bar at 100; failure shows one box while the bar is at
    // 100, then resets it to -1. The controls come back either way.
    QCOMPARE(answerer.summary(), dumped ? QStringList() : QStringList({dumpFailedBox}));
    QCOMPARE(progressAtBox.values, dumped ? QList<int>() : QList<int>({100}));
    QCOMPARE(status(), QString(dumped ? "Done." : "Error."));
    QCOMPARE(progress(), dumped ? 100 : -1);
    QVERIFY(!WzMainWindowProbe::busy(win));
    QVERIFY(form<QPushButton>("startPushButton")->isEnabled());
    QVERIFY(form<QRadioButton>("coreDumpReadRadioButton")->isEnabled());
    QVERIFY(!form<QLineEdit>("cdM4FileNameLineEdit")->isReadOnly());
}

void tst_windowramdump::batchNotStarted()
{
    enterDumpTask();
    const QByteArray path = qgetenv("PATH");
    // The click returns with the box already answered, so PATH can be restored straight after it.
    qputenv("PATH", temp->path().toLocal8Bit()); // no cmd.exe there

    wztest::ModalAnswerer answerer;
    ProgressAtBox progressAtBox(form<QProgressBar>("progressBar"));
    form<QPushButton>("startPushButton")->click();
    qputenv("PATH", path);

    QCOMPARE(answerer.summary(), QStringList({dumpFailedBox}));
    // The box appears with the bar still at 0, unlike a failed exit at 100, and the log holds only
    // the start lines.
    QCOMPARE(progressAtBox.values, QList<int>({0}));
    QCOMPARE(log(), dumpLogStart());
    QCOMPARE(status(), QString("Error."));
    QCOMPARE(progress(), -1);
    QVERIFY(!WzMainWindowProbe::busy(win));
}

void tst_windowramdump::busyDuringDump()
{
    const QString release = temp->path() + "/release";
    // The release file is made only at the end of the poke, so the call keeps running while every
    // probe is made.
    qputenv("WZ_CMD_WAIT_FOR", release.toLocal8Bit());
    enterDumpTask();
    const QString location = form<QLineEdit>("cdM4LocationLineEdit")->text();

    wztest::ModalAnswerer answerer;
    QStringList during;
    QTimer poke;
    connect(&poke, &QTimer::timeout, [&] {
        if (!QFile::exists(recordPath))
            return;
        poke.stop();
        during << status();
        during << QString::number(form<QPushButton>("startPushButton")->isEnabled());
        during << QString::number(form<QRadioButton>("flashRadioButton")->isEnabled());
        during << QString::number(form<QLineEdit>("cdM4FileNameLineEdit")->isReadOnly());
        form<QToolButton>("cdM4DirBrowserToolButton")->click();
        form<QToolButton>("cdHxuDirBrowserToolButton")->click();
        form<QAction>("actionStart")->trigger();
        form<QAction>("actionReset")->trigger();
        // The task buttons are disabled meanwhile; their slots refuse all the same.
        QMetaObject::invokeMethod(win, "on_flashRadioButton_clicked", Q_ARG(bool, true));
        // Two tool buttons, two actions and these two slots each show the busy warning: six boxes
        // in all. The last log line is still "Started...", so refusals add no log lines.
        QMetaObject::invokeMethod(win, "on_coreDumpReadRadioButton_clicked", Q_ARG(bool, true));
        during << log().section('\n', -1);
        QFile(release).open(QIODevice::WriteOnly);
    });
    poke.start(10);
    form<QPushButton>("startPushButton")->click();

    QCOMPARE(during, QStringList({"Running...", "0", "0", "1", "Started..."}));
    QCOMPARE(answerer.summary(), QVector<QString>(6, busyWarning).toList());
    // The refused chooser left the location alone, and the refused flash slot left the dump layout
    // in place.
    QCOMPARE(form<QLineEdit>("cdM4LocationLineEdit")->text(), location);
    QVERIFY(!form<QGroupBox>("cdM4SaveAsGroupBox")->isHidden());
    QVERIFY(form<QGroupBox>("downloadFilesGroupBox")->isHidden());
    QCOMPARE(status(), QString("Done."));
    QVERIFY(!WzMainWindowProbe::busy(win));
}

void tst_windowramdump::closeDuringDump()
{
    // Never released: only closing the window ends the batch call, and the terminal program
    // that the batch started with it.
    qputenv("WZ_CMD_WAIT_FOR", (temp->path() + "/never").toLocal8Bit());
    // Receives the process id of the program the batch call starts, so the test can check that it
    // ends too.
    const QString childRecord = temp->path() + "/child";
    qputenv("WZ_CMD_CHILD_RECORD", childRecord.toLocal8Bit());
    enterDumpTask();

    wztest::ModalAnswerer answerer;
    ProgressAtBox boxes(form<QProgressBar>("progressBar"));
    qint64 pid = 0;
    QTimer closer;
    // Polls until the record holds a process id, then closes the window, which ends the event loop
    // with 0.
    connect(&closer, &QTimer::timeout, [&] {
        const QStringList record = batchRecord();
        if (record.isEmpty())
            return;
        closer.stop();
        pid = record.first().toLongLong();
        win->close();
    });
    closer.start(10);
    const int status =
            wztest::execApplication([this] { form<QPushButton>("startPushButton")->click(); });

    QCOMPARE(status, 0);
    QVERIFY(pid > 0);
    QVERIFY(wztest::processGone(pid));
    const qint64 child = wztest::readFile(childRecord).toLongLong();
    QVERIFY(child > 0);
    // The kill comes before the check, since a failing QVERIFY returns at once and would leave the
    // child running past the test.
    const bool childEnded = wztest::processEnds(child, 1000);
    ::kill(pid_t(child), SIGKILL);
    QVERIFY(childEnded);
    // The call was killed rather than left to exit, and closing shows no failure box and records
    // no progress value.
    QCOMPARE(WzMainWindowProbe::ramDumpProcess(win).exitStatus(), QProcess::CrashExit);
    QCOMPARE(answerer.summary(), QStringList());
    QCOMPARE(boxes.values, QList<int>());
    QVERIFY(QSettings("Orvanta", "WZFlashTool").contains("1.0/geometry"));
}

// Every digit in the name is kept in order and everything else dropped: "4COM2x0" gives "420",
// "COM1COM2" gives "12"; a name without digits gives an empty string.
void tst_windowramdump::portNumber_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("number");
    QTest::newRow("COM3") << "COM3"
                          << "3";
    QTest::newRow("COM12") << "COM12"
                           << "12";
    QTest::newRow("COM alone") << "COM"
                               << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("no COM") << "ttyUSB1"
                            << "1";
    QTest::newRow("lower case com") << "com5"
                                    << "5";
    QTest::newRow("COM twice") << "COM1COM2"
                               << "12";
    QTest::newRow("digits around") << "4COM2x0"
                                   << "420";
}

void tst_windowramdump::portNumber()
{
    QFETCH(QString, name);
    QFETCH(QString, number);
    QCOMPARE(WzMainWindowProbe::comPortNumber(win, name), number);
}

WZ_TEST_MAIN_PRIVATE_CONFIG(tst_windowramdump)
#include "tst_windowramdump.moc"
