// The window's run control: the checks between Start and a running flash with their boxes, the
// busy state during a UART run, the switching of the controls around a run, the mode buttons,
// Clear Log and the log dock. UART runs use the fake uartFlash.py, held until the test lets each
// port finish.

#include "fakescripts.h"
#include "flashimagehandler.h"
#include "flashtool.h"
#include "privateconfig.h"
#include "qmulticombobox.h"
#include "testsupport.h"
#include "windowdriver.h"
#include "windowprobe.h"
#include "windowtest.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPortInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <memory>

using wztest::WindowDriver;

namespace {

// Port box entries: name and tick.
using PortEntries = QList<QPair<QString, bool>>;

const char busyText[] = "Flashing process still running, Please wait for it to finish.";

// The warning text of every action refused while a run is going; busyGuard, busyUntilFinished and
// controlsDuringRun build the expected boxes from it.
QString appDir()
{
    // The directory of the test executable; a start stages its work files beneath it, so tests
    // must remove those files first to learn from their existence whether a start copied anything.
    return QCoreApplication::applicationDirPath();
}

QString workFile(const QString &name)
{
    // Where a start copies the image for tag name and writes PIT.bin, for example workFile("BOOT")
    // for the BOOT row.
    return appDir() + "/workFiles/" + name;
}

// A box as the answerer records it: kind, title, text and buttons in one line.
QString box(const QString &kind, const QString &text)
{
    // The title is fixed and the only button is OK, so box("warning", "Select the Mode") gives the
    // kind, the title, that text and OK, joined by bars.
    return kind + "|Orvanta|" + text + "|OK";
}

QStringList rowStates(wzMainWindow *window)
{
    // One line per image row, in the key order of the map the probe returns. Keys sort by code
    // unit, so pit.xml reads BOOT, DATA, app, with uppercase before lowercase.
    QStringList states;
    // The bools pass through as integers, so a ticked box reads "ticked=1" and an unticked one
    // "ticked=0".
    for (const ImageRow *row : WzMainWindowProbe::imageRows(window))
        states << QString("%1 path=%2 ticked=%3 enabled=%4 button=%5")
                          .arg(row->tag, row->pathEdit->text())
                          .arg(row->checkBox->isChecked())
                          .arg(row->checkBox->isEnabled())
                          .arg(row->button->isEnabled());
    return states;
}

QStringList portEntries(const QMultiComboBox *box)
{
    // Each entry is the item's text followed by "+" when its item data (the tick) is true and "-"
    // otherwise. For example {{"fake0", true}, {"fake1", false}} reads "fake0+", "fake1-".
    QStringList entries;
    for (int i = 0; i < box->count(); ++i)
        entries << box->itemText(i) + (box->itemData(i).toBool() ? "+" : "-");
    return entries;
}

QStringList recordedTags(wzMainWindow *window)
{
    // Before any start there is no handler, and that gives an empty list rather than a null
    // access. With a handler, the tests expect keys such as BOOT, PIT, app in that order.
    const FlashImageHandler *handler = WzMainWindowProbe::imageHandler(window);
    return handler ? handler->getImages().keys() : QStringList();
}

// Everything a refused action must leave as it was.
QStringList snapshot(const WindowDriver &d)
{
    // The lines are compared as a whole in busyGuard, so any single field that moves makes the
    // comparison fail.
    wzMainWindow *w = d.window;
    QStringList lines = rowStates(w);
    // The tool and the handler are compared by address, so a refused action that created, dropped
    // or replaced either one changes the snapshot, even if the new object is equal.
    lines << "tool " + QString::number(quintptr(WzMainWindowProbe::flashTool(w)))
          << "handler " + QString::number(quintptr(WzMainWindowProbe::imageHandler(w)))
          << "images " + recordedTags(w).join(",") << "pit " + WzMainWindowProbe::pitFilePath(w)
          << "pit field " + d.PITlineEdit->text()
          << "pit box " + QString::number(d.PITcheckBox->isChecked())
          << "imagesDir " + WzMainWindowProbe::imagesDir(w)
          << "jtagMode " + QString::number(WzMainWindowProbe::jtagMode(w))
          << QString("radios %1 %2")
                     .arg(d.radioButtonJTAG->isChecked())
                     .arg(d.radioButtonUART->isChecked())
          << "ports " + portEntries(d.uartPortComboBoxMulti).join(",")
          << "baud " + d.uartBaudRateLineEdit->text()
          << "progress " + QString::number(d.progressBar->value()) << "status " + d.status()
          << "log " + d.logLines().join("\n")
          << "busy " + QString::number(WzMainWindowProbe::busy(w));
    return lines;
}

// The command lines of the scripts run so far, by port.
QMap<QString, QStringList> commandLines(const wztest::FakeScripts &scripts)
{
    // Calls are filed under the text after "--port=". A later call for the same port replaces the
    // earlier one, and a call without a port argument is left out.
    QMap<QString, QStringList> lines;
    for (const wztest::ScriptCall &call : scripts.calls()) {
        for (const QString &argument : call.argv) {
            // mid skips exactly the prefix, so "--port=fake0" files the call under "fake0".
            if (argument.startsWith("--port="))
                lines.insert(argument.mid(int(qstrlen("--port="))), call.argv);
        }
    }
    return lines;
}

#ifdef Q_OS_LINUX
// True when every child process of this one has ended (it is gone or waits to be reaped).
bool childrenEnded()
{
    // The children file of the thread whose id equals the process id lists the processes it
    // started, separated by spaces.
    const QString self = QString::number(QCoreApplication::applicationPid());
    const QList<QByteArray> children =
            wztest::readFile("/proc/" + self + "/task/" + self + "/children").split(' ');
    for (const QByteArray &child : children) {
        // The list ends with a separator, so an empty entry after trimming is not a process.
        if (child.trimmed().isEmpty())
            continue;
        // If the stat file cannot be read, the result is empty and the child counts as ended, as
        // if it were gone.
        const QByteArray stat = wztest::readFile("/proc/" + child.trimmed() + "/stat");
        // The state follows the command name, which is in parentheses.
        const int end = stat.lastIndexOf(')');
        // A command name may itself hold ')', so the last one is searched. A space follows it and
        // then the one-letter state, hence end + 2. "Z" is a process that has ended but not been
        // reaped.
        if (end >= 0 && stat.mid(end + 2, 1) != "Z")
            return false;
    }
    return true;
}
#else
bool childrenEnded()
{
    // The only caller, twoPortsEndingTogether, skips itself outside Linux, so this branch never
    // decides a result.
    return true;
}
#endif

} // namespace

// Qt Test runs initTestCase once, then init, each slot and cleanup in turn. Each _data slot feeds
// its rows to the slot of the same name.
class TestWindowRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void refusals_data();
    void refusals();
    void engineFailure_data();
    void engineFailure();
    void imageTooLargeEndsTheStart();
    void overlappingImagesEndTheStart_data();
    void overlappingImagesEndTheStart();
    void leavingDuringStagingEndsTheStart();
    void missingScriptEndsTheStart_data();
    void missingScriptEndsTheStart();

    void uartRun_data();
    void uartRun();
    void busyGuard_data();
    void busyGuard();
    void busyUntilFinished();
    void twoPortsEndingTogether();
    void controlsDuringRun();

    void uartModeListsPorts();
    void listedPortReachesTheScriptAsItsDevice();
    void jtagModeHidesPorts();
    void uncheckedModeClicks();
    void clearLog();
    void logDock();

private:
    // Replaces any earlier driver, so the previous window is destroyed first and each case works
    // on one window.
    WindowDriver &openWindow();
    // A window with pit.xml chosen, both images picked and ticked, UART over one port.
    WindowDriver &loadedWindow();
    // The port's script waits, once started, until it is released.
    void holdPort(const QString &port, int exitCode = 0);
    // Presses Start and returns only once every port of the new tool has a started, held script.
    // The QVERIFYs here return from this helper only, yet they still fail the case.
    void startWaitingRun(WindowDriver &d);
    void release(const QString &port);
    // Empty when the variable is unset. cleanup removes the settings files that tests write
    // beneath it.
    QString configHome() const { return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")); }

    // Written once in initTestCase and shared by every case, so no case may change these files.
    QTemporaryDir inputs;
    // Recreated in init for each test function, so files written there never outlive the case.
    std::unique_ptr<QTemporaryDir> scratch;
    std::unique_ptr<wztest::FakeScripts> scripts;
    // Every port set to hold, so that cleanup can release them if a case stops before its run has
    // finished.
    QStringList heldPorts;
    std::unique_ptr<WindowDriver> driver;
    // Paths of the files in inputs, set in initTestCase.
    QString pit, threePit, brokenPit, boot, app, small, big;
};

void TestWindowRun::initTestCase()
{
    QVERIFY(inputs.isValid());
    // Three partitions of 0x100 bytes; boot.bin (32 bytes) and app.bin (48 bytes) fit, and DATA
    // gets no image in these tests.
    pit = inputs.path() + "/pit.xml";
    QVERIFY(wztest::writeFile(pit,
                              "<PIT><FILE tag=\"BOOT\" size=\"0x100\" offset=\"0x20000\"/>"
                              "<FILE tag=\"app\" size=\"0x100\" offset=\"0x30000\"/>"
                              "<FILE tag=\"DATA\" size=\"0x100\" offset=\"0x40000\"/></PIT>"));
    // Partitions of exactly 0x40 bytes: small.bin (0x40) fits and big.bin (0x41) is one byte over.
    threePit = inputs.path() + "/three.xml";
    QVERIFY(wztest::writeFile(threePit,
                              "<PIT><FILE tag=\"A\" size=\"0x40\" offset=\"0x20000\"/>"
                              "<FILE tag=\"B\" size=\"0x40\" offset=\"0x30000\"/>"
                              "<FILE tag=\"C\" size=\"0x40\" offset=\"0x40000\"/></PIT>"));
    brokenPit = inputs.path() + "/broken.xml";
    // The element is never closed, so loading this table fails, which refusals uses to drop the
    // rows of a good table.
    QVERIFY(wztest::writeFile(brokenPit, "<PIT><FILE tag=\"BOOT\""));
    boot = inputs.path() + "/boot.bin";
    QVERIFY(wztest::writeFile(boot, QByteArray(32, 'b')));
    app = inputs.path() + "/app.bin";
    QVERIFY(wztest::writeFile(app, QByteArray(48, 'a')));
    small = inputs.path() + "/small.bin";
    QVERIFY(wztest::writeFile(small, QByteArray(0x40, 's')));
    big = inputs.path() + "/big.bin";
    QVERIFY(wztest::writeFile(big, QByteArray(0x41, 'B')));
}

void TestWindowRun::init()
{
    // Each case gets a fresh scratch directory and fresh fake scripts, so control settings for
    // held ports from one case never reach the next.
    scratch.reset(new QTemporaryDir);
    QVERIFY(scratch->isValid());
    scripts.reset(new wztest::FakeScripts);
    QVERIFY(scripts->isValid());
    // Both scripts are written so either mode can start; missingScriptEndsTheStart removes one of
    // them.
    scripts->writeUartScript();
    scripts->writeJLinkScript();
    heldPorts.clear();
}

void TestWindowRun::cleanup()
{
    // A run left going by a failed case is let finish before its window goes.
    if (driver && WzMainWindowProbe::busy(driver->window)) {
        // Releasing every held port lets each script end, so that busy can clear before the window
        // is destroyed.
        for (const QString &port : heldPorts)
            release(port);
        QTRY_VERIFY_WITH_TIMEOUT(!WzMainWindowProbe::busy(driver->window), 30000);
    }
    // The window goes before the fake scripts, so no running window outlives the script directory
    // it starts from.
    driver.reset();
    scripts.reset();
    // engineFailure and controlsDuringRun write settings here; removing them keeps remembered
    // paths and install paths out of later cases.
    QFile::remove(configHome() + "/SEGGER/J-Link.ini");
    QFile::remove(configHome() + "/Orvanta/WZFlashTool.conf");
    scratch.reset();
}

WindowDriver &TestWindowRun::openWindow()
{
    // reset destroys the old driver and its window before the new one takes its place.
    driver.reset(new WindowDriver);
    return *driver;
}

WindowDriver &TestWindowRun::loadedWindow()
{
    // The helper returns a reference, so QVERIFY, which returns without a value, cannot be used. A
    // failed choice is only warned about, and the case's own checks then fail.
    WindowDriver &d = openWindow();
    if (!d.choosePit(pit) || !d.pickImage("BOOT", boot) || !d.pickImage("app", app))
        qWarning("the PIT file or an image could not be chosen");
    // UART mode with one ticked port, so a Start here reaches the port's script unless a check
    // refuses it first.
    d.radioButtonUART->click();
    d.setPorts({{"fake0", true}});
    // Held so a Start that gets through leaves a run going that the case controls; cleanup
    // releases it otherwise.
    holdPort("fake0");
    // The boxes from choosing files are dropped, so that later checks see only the step under
    // test.
    d.answerer.seen.clear();
    return d;
}

void TestWindowRun::holdPort(const QString &port, int exitCode)
{
    scripts->setControl(port, "hold");
    // The script prints "flashed <port>" on a line, which the log checks expect in the run's
    // output colour.
    scripts->setControl(port, "out", "flashed " + port.toUtf8() + "\n");
    // Only a non-zero code is set; otherwise the script's own default applies.
    if (exitCode != 0)
        scripts->setControl(port, "exit", QByteArray::number(exitCode));
    // Recorded so that cleanup can release the port.
    heldPorts << port;
}

void TestWindowRun::startWaitingRun(WindowDriver &d)
{
    d.pressStart();
    QVERIFY(WzMainWindowProbe::flashTool(d.window));
    QVERIFY(WzMainWindowProbe::flashTool(d.window)->isRunning());
    QVERIFY(WzMainWindowProbe::busy(d.window));
    // A start that gets through shows no box.
    QVERIFY(d.answerer.seen.isEmpty());
    // Every port's script has started and is held.
    QTRY_COMPARE_WITH_TIMEOUT(scripts->calls().size(),
                              WzMainWindowProbe::flashTool(d.window)->getComPorts().size(), 30000);
}

void TestWindowRun::release(const QString &port)
{
    // Lets a held script finish with the output and exit code set in holdPort.
    scripts->setControl(port, "release");
}

void TestWindowRun::refusals_data()
{
    // setup names the state prepared before Start; kind and text are the one box that Start must
    // show.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");

    QTest::newRow("no PIT chosen") << "no PIT"
                                   << "critical"
                                   << "Please Select the PIT file";
    QTest::newRow("PIT file deleted since") << "PIT deleted"
                                            << "critical"
                                            << "Please Select the PIT file";
    // The rows of the earlier table are gone, so no tag foreign to the table can be ticked.
    QTest::newRow("PIT file that failed after a good one")
            << "foreign tag"
            << "warning"
            << "Please select the files to be flashed";
    QTest::newRow("no row ticked") << "nothing ticked"
                                   << "warning"
                                   << "Please select the files to be flashed";
    QTest::newRow("baud rate empty, before the ports") << "no baud"
                                                       << "warning"
                                                       << "Enter Valid Baud Rate";
    // What every port's script would refuse is refused as an empty text.
    for (const char *baud : {"abc", "0", "4e9", "115200.0", "0x1C200", " "})
        QTest::newRow(qPrintable(QString("baud rate '%1'").arg(baud)))
                << QString("baud ") + baud << "warning"
                << "Enter Valid Baud Rate";
    // An empty port list and a list whose entries are all unticked are both refused the same way.
    QTest::newRow("no port listed") << "no port"
                                    << "warning"
                                    << "No COM ports selected";
    QTest::newRow("listed ports all unticked") << "ports unticked"
                                               << "warning"
                                               << "No COM ports selected";
    QTest::newRow("no mode chosen") << "no mode"
                                    << "critical"
                                    << "Select the Mode";
}

void TestWindowRun::refusals()
{
    QFETCH(QString, setup);
    QFETCH(QString, kind);
    QFETCH(QString, text);

    // Only the no-PIT case needs a bare window. Every other case starts from a full UART setup
    // with fake0 held, though no script may run.
    WindowDriver &d = setup == "no PIT" ? openWindow() : loadedWindow();
    QVERIFY(d.isReady());
    QString copiedPit;
    if (setup == "PIT deleted") {
        // The copy is chosen and then deleted, so the window still holds its path but the file is
        // gone at Start.
        copiedPit = scratch->path() + "/copy.xml";
        QVERIFY(QFile::copy(pit, copiedPit));
        QVERIFY(d.choosePit(copiedPit));
        QVERIFY(d.pickImage("BOOT", boot));
        QVERIFY(QFile::remove(copiedPit));
    } else if (setup == "foreign tag") {
        // The rows of pit.xml go when the next PIT file fails to load.
        d.choosePit(brokenPit);
        // The failed path is kept even though the table did not load, so Start must judge by the
        // rows rather than by the path.
        QCOMPARE(WzMainWindowProbe::pitFilePath(d.window), brokenPit);
        QVERIFY(WzMainWindowProbe::imageRows(d.window).isEmpty());
    } else if (setup == "nothing ticked") {
        // A start refused later has recorded both images; the next start must drop them.
        d.uartBaudRateLineEdit->clear();
        // With the baud empty, Start gets far enough to record the images and is then refused.
        d.pressStart();
        // The images and PIT.bin recorded by the refused start.
        QCOMPARE(recordedTags(d.window), QStringList({"BOOT", "PIT", "app"}));
        // The baud is restored and both rows are unticked, so only the tick check can refuse the
        // next Start.
        d.uartBaudRateLineEdit->setText("115200");
        WzMainWindowProbe::imageRows(d.window).value("BOOT")->checkBox->click();
        WzMainWindowProbe::imageRows(d.window).value("app")->checkBox->click();
    } else if (setup == "no baud") {
        d.uartBaudRateLineEdit->clear();
        d.setPorts({});
    } else if (setup.startsWith("baud ")) {
        // Strips the five-character prefix, so "baud 0x1C200" puts "0x1C200" in the field.
        d.uartBaudRateLineEdit->setText(setup.mid(5));
    } else if (setup == "no port") {
        d.setPorts({});
    } else if (setup == "ports unticked") {
        // A tool from an earlier start must survive the refusal.
        d.radioButtonJTAG->click();
        // A JTAG start leaves a tool behind, whose address the refused UART start below must keep.
        d.pressStart();
        QVERIFY(WzMainWindowProbe::flashTool(d.window));
        d.radioButtonUART->click();
        d.setPorts({{"fake0", false}, {"fake1", false}});
    } else if (setup == "no mode") {
        // Buttons that are exclusive with each other cannot be unchecked with setChecked(false),
        // so exclusivity is turned off first to leave neither mode chosen.
        d.radioButtonJTAG->setAutoExclusive(false);
        d.radioButtonUART->setAutoExclusive(false);
        d.radioButtonJTAG->setChecked(false);
        d.radioButtonUART->setChecked(false);
        // Halfway, so that a reset of the bar by the refusal is visible.
        d.window->setProgress(50);
    }
    // The baseline is taken after setup, so only what the refused Start itself does is compared.
    d.answerer.seen.clear();
    const QStringList logBefore = d.logLines();
    const FlashTool *toolBefore = WzMainWindowProbe::flashTool(d.window);

    d.pressStart();

    // Exactly one box, of the expected kind and text.
    QCOMPARE(d.boxes(), QStringList{box(kind, text)});
    QVERIFY(!WzMainWindowProbe::busy(d.window));
    QCOMPARE(WzMainWindowProbe::flashTool(d.window), toolBefore);
    QCOMPARE(d.status(), QString());
    // The refusal must leave each of these controls enabled; a failure names the control.
    for (QWidget *control : std::initializer_list<QWidget *>{
                 d.startPushButton, d.resetPushButton, d.PITtoolButton, d.radioButtonJTAG,
                 d.radioButtonUART, d.uartBaudRateLineEdit, d.uartPortComboBoxMulti})
        QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
    // No check may let a script start.
    QCOMPARE(scripts->calls().size(), 0);

    // A PIT file refusal also empties the log and the PIT field and drops the rows.
    if (kind == "critical" && text == "Please Select the PIT file") {
        // The window is back in its state without a PIT file.
        QCOMPARE(d.logLines(), QStringList());
        QCOMPARE(WzMainWindowProbe::pitFilePath(d.window), QString());
        QCOMPARE(d.PITlineEdit->text(), QString());
        QVERIFY(WzMainWindowProbe::imageRows(d.window).isEmpty());
        QVERIFY(!d.downloadFilesGroupBox->isEnabled());
    } else {
        QCOMPARE(d.logLines(), logBefore);
    }
    // The images from the earlier refused start are dropped; only PIT stays recorded.
    if (setup == "nothing ticked")
        QCOMPARE(recordedTags(d.window), QStringList{"PIT"});
    // A baud refusal puts the focus back on the field.
    if (text == "Enter Valid Baud Rate")
        QCOMPARE(d.window->focusWidget(), d.uartBaudRateLineEdit);
    if (setup == "no mode")
        QCOMPARE(d.progressBar->value(), d.progressBar->minimum() - 1);

    // Usable afterwards: the same start is refused the same way, not as a busy window.
    d.answerer.seen.clear();
    d.pressStart();
    QCOMPARE(d.boxes(), QStringList{box(kind, text)});
    QVERIFY(!WzMainWindowProbe::busy(d.window));
}

void TestWindowRun::engineFailure_data()
{
    // jtag picks the mode; engineLines are the log lines expected between the PIT line and the
    // final failure line.
    QTest::addColumn<bool>("jtag");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("engineLines");

    QTest::newRow("JTAG without J-Link")
            << true << "" << QStringList{"red|JLink installation not found"};
    QTest::newRow("JTAG without python")
            << true << "no python"
            << QStringList{"red|Not found python in the path. Please install Python 3.4.0 and "
                           "pyserial module"};
    QTest::newRow("UART without python")
            << false << "no python"
            << QStringList{"red|Not found python in the path. Please install Python 3.4.0 and "
                           "pyserial module"};
}

void TestWindowRun::engineFailure()
{
    QFETCH(bool, jtag);
    QFETCH(QString, setup);
    QFETCH(QStringList, engineLines);

    if (jtag && setup == "no python") {
        // A J-Link installation whose commander exists, so that the Python check is reached.
        QVERIFY(wztest::writeFile(scratch->path() + "/JLinkExe", QByteArray()));
        // The install path is given both as a plain key and as a versioned key, both pointing at
        // scratch.
        QSettings ini(configHome() + "/SEGGER/J-Link.ini", QSettings::IniFormat);
        ini.setValue("InstallPath", scratch->path());
        ini.setValue("V780/InstallPath", scratch->path());
    }
    // Set before the window opens, so that the window's start finds no Python.
    if (setup == "no python")
        scripts->useNoPython();
    WindowDriver &d = loadedWindow();
    if (jtag)
        d.radioButtonJTAG->click();
    // Halfway, so that the failure's reset of the bar shows.
    d.window->setProgress(50);

    d.pressStart();

    // Engine failures go to the log only, with no box.
    QCOMPARE(d.boxes(), QStringList());
    const QString failed = jtag ? "red|Jtag flashing Failed" : "red|Uart flashing Failed";
    QCOMPARE(d.logLines(),
             QStringList{"none|PIT binary file generated ..."} + engineLines + QStringList{failed});
    QCOMPARE(d.progressBar->value(), d.progressBar->minimum() - 1);
    QCOMPARE(d.progressBar->text(), QString());
    QCOMPARE(d.status(), QString());
    QVERIFY(!WzMainWindowProbe::busy(d.window));
    // The failed start keeps its tool, while the controls are enabled again.
    QVERIFY(WzMainWindowProbe::flashTool(d.window));
    QVERIFY(d.startPushButton->isEnabled());
    QVERIFY(d.PITtoolButton->isEnabled());
    QVERIFY(WzMainWindowProbe::imageRows(d.window).value("BOOT")->checkBox->isEnabled());

    // The colour is black again for whatever comes next.
    d.window->appendLog("next");
    QCOMPARE(d.logLines().last(), QString("black|next"));
}

void TestWindowRun::imageTooLargeEndsTheStart()
{
    // Removed first, so the file checks below show what this start copied.
    QFile::remove(workFile("A"));
    QFile::remove(workFile("C"));
    WindowDriver &d = openWindow();
    QVERIFY(d.choosePit(threePit));
    QVERIFY(d.pickImage("A", small));
    // big.bin is 0x41 bytes for a 0x40-byte partition, so staging stops at B.
    QVERIFY(d.pickImage("B", big));
    QVERIFY(d.pickImage("C", small));
    d.radioButtonUART->click();
    d.setPorts({{"fake0", true}});
    d.answerer.seen.clear();

    d.pressStart();

    QCOMPARE(d.boxes(), QStringList());
    QCOMPARE(d.logLines(),
             QStringList({"none|PIT binary file generated ...",
                          "red|Error: The image size for '" + big +
                                  "' has crossed the maximum allowed size."}));
    // A was staged before B failed, so A and PIT are recorded and C is not.
    QCOMPARE(recordedTags(d.window), QStringList({"A", "PIT"}));
    // The staged copy of A holds exactly small.bin's bytes.
    QCOMPARE(wztest::readFile(workFile("A")), QByteArray(0x40, 's'));
    QVERIFY(!QFile::exists(workFile("C")));
    QCOMPARE(d.status(), QString());
    QVERIFY(!WzMainWindowProbe::busy(d.window));
    // The start ends before any tool is made.
    QVERIFY(!WzMainWindowProbe::flashTool(d.window));
    // The rows and their controls are as they were before Start, all enabled.
    QCOMPARE(rowStates(d.window),
             QStringList({"A path=" + small + " ticked=1 enabled=1 button=1",
                          "B path=" + big + " ticked=1 enabled=1 button=1",
                          "C path=" + small + " ticked=1 enabled=1 button=1"}));
    QVERIFY(d.startPushButton->isEnabled());
}

void TestWindowRun::overlappingImagesEndTheStart_data()
{
    QTest::addColumn<QByteArray>("pitXml"); // partitions A and B; A gets small.bin (0x40 bytes)
    QTest::addColumn<bool>("imageForB");
    QTest::addColumn<QString>("refusal");
    // A's 0x40 bytes from 0x20000 end at 0x20040, past B's start at 0x20020. Ranges are half-open,
    // so the message shows [0x20000, 0x20040).
    QTest::newRow("two images")
            << QByteArray("<PIT><FILE tag=\"A\" size=\"0x40\" offset=\"0x20000\"/>"
                          "<FILE tag=\"B\" size=\"0x40\" offset=\"0x20020\"/></PIT>")
            << true
            << "Error: the image for 'A' [0x20000, 0x20040) overlaps the image for 'B' [0x20020, "
               "0x20060) in flash.";
    // B has no image, but its partition [0x50020, 0x51020), which is 0x1000 bytes from 0x50020,
    // starts inside A's 0x40-byte image at 0x50000.
    QTest::newRow("image into a partition without an image")
            << QByteArray("<PIT><FILE tag=\"A\" size=\"0x4000\" offset=\"0x50000\"/>"
                          "<FILE tag=\"B\" size=\"0x1000\" offset=\"0x50020\"/></PIT>")
            << false
            << "Error: the image for 'A' [0x50000, 0x50040) overlaps the partition 'B' [0x50020, "
               "0x51020) in flash.";
    // PIT.bin "A,0x2000,0x1D000\nB,0x40,0x40000\n", 32 bytes.
    QTest::newRow("PIT.bin inside the partition of a smaller image")
            << QByteArray("<PIT><FILE tag=\"A\" size=\"0x2000\" offset=\"0x1D000\"/>"
                          "<FILE tag=\"B\" size=\"0x40\" offset=\"0x40000\"/></PIT>")
            << false
            << "Error: the image for 'PIT' [0x1E000, 0x1E020) overlaps the partition 'A' "
               "[0x1D000, 0x1F000) in flash.";
}

// A write that reaches another partition ends the start like a refused image, before any image
// is copied and before any script.
void TestWindowRun::overlappingImagesEndTheStart()
{
    QFETCH(QByteArray, pitXml);
    QFETCH(bool, imageForB);
    QFETCH(QString, refusal);
    // Written to scratch, so each row has its own table.
    const QString overlapping = scratch->path() + "/overlap.xml";
    QVERIFY(wztest::writeFile(overlapping, pitXml));
    // Removed first, so their absence below shows that nothing was copied.
    QFile::remove(workFile("A"));
    QFile::remove(workFile("B"));
    WindowDriver &d = openWindow();
    QVERIFY(d.choosePit(overlapping));
    QVERIFY(d.pickImage("A", small));
    if (imageForB)
        QVERIFY(d.pickImage("B", small));
    d.radioButtonUART->click();
    d.setPorts({{"fake0", true}});
    d.answerer.seen.clear();

    d.pressStart();

    QCOMPARE(d.boxes(), QStringList());
    // The overlap is logged in red after the PIT line, with no box.
    QCOMPARE(d.logLines(), QStringList({"none|PIT binary file generated ...", "red|" + refusal}));
    QCOMPARE(scripts->calls().size(), 0);
    QVERIFY(!QFile::exists(workFile("A")));
    QVERIFY(!QFile::exists(workFile("B")));
    QCOMPARE(d.status(), QString());
    QVERIFY(!WzMainWindowProbe::busy(d.window));
    QVERIFY(!WzMainWindowProbe::flashTool(d.window));
    QVERIFY(d.startPushButton->isEnabled());
}

void TestWindowRun::missingScriptEndsTheStart_data()
{
    QTest::addColumn<bool>("jtag");
    QTest::addColumn<QString>("script");
    QTest::newRow("UART") << false << "uartFlash.py";
    QTest::newRow("JTAG") << true << "jlinkFlash.py";
}

// The script of the chosen method is named before the start copies any image or makes a tool.
void TestWindowRun::missingScriptEndsTheStart()
{
    QFETCH(bool, jtag);
    QFETCH(QString, script);
    // QVERIFY also requires that the script existed in the fake scripts directory.
    QVERIFY(QFile::remove(scripts->scriptsDir() + "/" + script));
    // Removed first, so its absence shows that the start copied no image.
    QFile::remove(workFile("BOOT"));
    WindowDriver &d = loadedWindow();
    if (jtag)
        d.radioButtonJTAG->click();
    d.answerer.seen.clear();

    d.pressStart();

    QCOMPARE(d.boxes(), QStringList());
    QCOMPARE(d.logLines(),
             QStringList({"none|PIT binary file generated ...",
                          "red|the flashing script '" + scripts->scriptsDir() + "/" + script +
                                  "' is missing"}));
    QCOMPARE(scripts->calls().size(), 0);
    QVERIFY(!QFile::exists(workFile("BOOT")));
    // Only PIT stays recorded; the BOOT image picked by loadedWindow is not.
    QCOMPARE(recordedTags(d.window), QStringList{"PIT"});
    QCOMPARE(d.status(), QString());
    QVERIFY(!WzMainWindowProbe::busy(d.window));
    QVERIFY(!WzMainWindowProbe::flashTool(d.window));
    QVERIFY(d.startPushButton->isEnabled());
}

// A close answered "Yes" while a large image is being copied ends the copy at its next block:
// the partial copy is removed, no script starts, and the window leaves as "Yes" leaves it.
void TestWindowRun::leavingDuringStagingEndsTheStart()
{
    // A partition of 0x4000000 bytes (64 MiB), so the 40 MiB image fits and only the close can end
    // the start.
    const QString largePit = scratch->path() + "/large.xml";
    QVERIFY(wztest::writeFile(largePit,
                              "<PIT><FILE tag=\"LARGE\" size=\"0x4000000\" "
                              "offset=\"0x4000000\"/></PIT>"));
    const QString large = scratch->path() + "/large.bin";
    QFile image(large);
    // Several blocks of the copy, sparse on the disk.
    QVERIFY(image.open(QIODevice::WriteOnly) && image.resize(40 * 1024 * 1024));
    image.close();
    QFile::remove(workFile("LARGE"));
    WindowDriver &d = openWindow();
    QVERIFY(d.choosePit(largePit));
    QVERIFY(d.pickImage("LARGE", large));
    d.radioButtonUART->click();
    d.setPorts({{"fake0", true}});
    d.answerer.seen.clear();
    // The next box is answered Yes.
    d.answerer.answerBox(QMessageBox::Yes);

    // Delivered at the first event pump of the start, which is the copy's, after its first block.
    const int status = wztest::execApplication([&] {
        // Posted before the press, so the close waits in the queue until the start first pumps
        // events.
        QCoreApplication::postEvent(d.window->windowHandle(), new QCloseEvent);
        d.pressStart();
    });

    QCOMPARE(status, 0);
    // The close question is the only box; no box is shown for the copy that was stopped.
    QCOMPARE(d.answerer.summary(),
             QStringList{"question|Orvanta|Flashing process in progress. Do you want to close it "
                         "anyway?\nThis might lead into an unknown state on the hardware.\nClick "
                         "'No' to complete flashing and exit. Click 'Yes' abort flashing and "
                         "exit."});
    // The partly written copy is gone.
    QVERIFY(!QFileInfo::exists(workFile("LARGE")));
    // The log ends at the PIT line: no failure line and no start line follow.
    QCOMPARE(d.logLines(), QStringList{"none|PIT binary file generated ..."});
    QCOMPARE(scripts->calls().size(), 0);
    QVERIFY(!WzMainWindowProbe::flashTool(d.window));
    QVERIFY(!WzMainWindowProbe::busy(d.window));
}

void TestWindowRun::uartRun_data()
{
    // entries fills the port box; ports is the list the tool must get, ticked entries only, in
    // list order.
    QTest::addColumn<PortEntries>("entries");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outputColour");
    // The method buttons show J-Link by the run's end (set from code: a run disables them).
    QTest::addColumn<bool>("switched");

#ifdef Q_OS_WIN
    const QString com3 = "COM3";
#else
    // Device names outside Windows are case-sensitive and pass unchanged.
    const QString com3 = "com3";
#endif
    // ttyX is unticked and left out, while com3 and COM4 keep their order in the box.
    QTest::newRow("ticked entries in list order")
            << PortEntries{{"com3", true}, {"ttyX", false}, {"COM4", true}} << "115200" << true
            << QStringList{com3, "COM4"} << 0 << "green" << false;
    // Spaces and a sign in the baud text reach the tool and the script unchanged.
    QTest::newRow("baud text unchanged, no verify")
            << PortEntries{{"fake0", true}} << " +9600 " << false << QStringList{"fake0"} << 0
            << "green" << false;
    // Exit code 1 makes the port's output red instead of green.
    QTest::newRow("port script fails") << PortEntries{{"fake0", true}} << "115200" << true
                                       << QStringList{"fake0"} << 1 << "red" << false;
    QTest::newRow("port script fails, J-Link shown at the end")
            << PortEntries{{"fake0", true}} << "115200" << true << QStringList{"fake0"} << 1
            << "red" << true;
}

void TestWindowRun::uartRun()
{
    QFETCH(PortEntries, entries);
    QFETCH(QString, baud);
    QFETCH(bool, verify);
    QFETCH(QStringList, ports);
    QFETCH(int, exitCode);
    QFETCH(QString, outputColour);
    QFETCH(bool, switched);

    WindowDriver &d = loadedWindow();
    // Replaces fake0 from loadedWindow with the row's entries.
    d.setPorts(entries);
    // fake0 is held again here, with the row's exit code.
    for (const QString &port : ports)
        holdPort(port, exitCode);
    d.uartBaudRateLineEdit->setText(baud);
    d.verifyCheckBox->setChecked(verify);

    startWaitingRun(d);
    // Only the ticked ports, in the order of the box.
    QCOMPARE(WzMainWindowProbe::flashTool(d.window)->getComPorts(), ports);
    // The text of the field as it was typed, not parsed.
    QCOMPARE(WzMainWindowProbe::flashTool(d.window)->getBaudRate(), baud);
    QCOMPARE(d.status(), QString("Started..."));
    // A started run sets the bar to 20.
    QCOMPARE(d.progressBar->value(), 20);
    if (switched)
        d.radioButtonJTAG->setChecked(true);
    // Waits until each port's script has been called with its own command line.
    QTRY_COMPARE_WITH_TIMEOUT(commandLines(*scripts).keys().size(), ports.size(), 30000);
    for (const QString &port : ports) {
        // The script name, the flash flag, the port and the baud, then --verify only if ticked,
        // then PIT.bin before the images in tag order.
        QStringList expected{"uartFlash.py", "--flash", "--port=" + port, "--baud=" + baud};
        if (verify)
            expected << "--verify";
        expected << "--files" << workFile("PIT.bin") << workFile("BOOT") << workFile("app");
        QCOMPARE(commandLines(*scripts).value(port), expected);
    }
    for (const wztest::ScriptCall &call : scripts->calls())
        QCOMPARE(call.cwd, scripts->scriptsDir());

    // One port after the other, so that the log order is known.
    QStringList expectedLog{"none|PIT binary file generated ...",
                            "black|Started flashing on Uart... "};
    for (const QString &port : ports) {
        // The next port is released only once the previous port's lines are in the log.
        release(port);
        // Each finished port adds its output line and an empty line, both in the output colour.
        expectedLog << outputColour + "|flashed " + port << outputColour + "|";
        // A prefix is compared, since lines of the next port or the closing lines may follow.
        QTRY_COMPARE_WITH_TIMEOUT(d.logLines().mid(0, expectedLog.size()), expectedLog, 30000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!WzMainWindowProbe::busy(d.window), 30000);
    // Two closing lines come after the last port.
    expectedLog << "black|See 'logs/dbg<COM>.log' file(s) for detailed flash logs"
                << "black|<COM> is the com port number";
    QCOMPARE(d.logLines(), expectedLog);
    // A port that failed makes the whole run a failure: the bar is reset, as after a failed
    // J-Link run.
    QCOMPARE(d.progressBar->value(), exitCode == 0 ? 100 : -1);
    QCOMPARE(d.status(), exitCode == 0 ? QString("Done.") : QString());
    // After the run both the Start and PIT buttons are enabled again.
    QVERIFY(d.startPushButton->isEnabled());
    QVERIFY(d.PITtoolButton->isEnabled());
}

void TestWindowRun::busyGuard_data()
{
    QTest::addColumn<QString>("poke");

    // Each row names one path to an action that the held run must refuse: shortcuts, tool-bar
    // buttons, actions, and signals emitted directly.
    for (const char *poke : {"Ctrl+S", "tool-bar Start", "Start action", "Start button signal",
                             "Ctrl+R", "tool-bar Reset", "Reset action", "Reset button signal",
                             "PIT button signal", "image button signal", "row box signal",
                             "PIT box signal", "JTAG button signal", "UART button signal"})
        QTest::newRow(poke) << QString(poke);
}

void TestWindowRun::busyGuard()
{
    QFETCH(QString, poke);

    WindowDriver &d = loadedWindow();
    startWaitingRun(d);
    // The whole state at the moment the run holds, to compare with after the poke.
    const QStringList before = snapshot(d);
    const ImageRow *boot = WzMainWindowProbe::imageRows(d.window).value("BOOT");
    // Active, so that key clicks reach the window's shortcuts.
    d.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(d.window));

    if (poke == "Ctrl+S") {
        QTest::keyClick(d.window, Qt::Key_S, Qt::ControlModifier);
    } else if (poke == "tool-bar Start") {
        // The tool button that the tool bar made for the action.
        qobject_cast<QToolButton *>(d.mainToolBar->widgetForAction(d.actionStart))->click();
    } else if (poke == "Start action") {
        d.actionStart->trigger();
    } else if (poke == "Start button signal") {
        // The button is disabled during the run, so click would do nothing; emitting the signal
        // reaches the slot anyway.
        d.startPushButton->clicked(false);
    } else if (poke == "Ctrl+R") {
        QTest::keyClick(d.window, Qt::Key_R, Qt::ControlModifier);
    } else if (poke == "tool-bar Reset") {
        qobject_cast<QToolButton *>(d.mainToolBar->widgetForAction(d.actionReset))->click();
    } else if (poke == "Reset action") {
        d.actionReset->trigger();
    } else if (poke == "Reset button signal") {
        d.resetPushButton->clicked(false);
    } else if (poke == "PIT button signal") {
        d.PITtoolButton->clicked(false);
    } else if (poke == "image button signal") {
        boot->button->clicked(false);
    } else if (poke == "row box signal") {
        // As a click would: the box changes, then tells.
        boot->checkBox->setChecked(false);
        boot->checkBox->clicked(false);
    } else if (poke == "PIT box signal") {
        // Both changes are refused, each with its own box, and the box ends as it began; hence the
        // two boxes.
        d.PITcheckBox->setChecked(false);
        d.PITcheckBox->clicked(false);
        d.PITcheckBox->setChecked(true);
        d.PITcheckBox->clicked(true);
    } else if (poke == "JTAG button signal") {
        // Checked before the signal, as a real click would leave it.
        d.radioButtonJTAG->setChecked(true);
        d.radioButtonJTAG->clicked(true);
    } else if (poke == "UART button signal") {
        // UART is already checked, so only the signal is sent.
        d.radioButtonUART->clicked(true);
    }

    const int expectedBoxes = poke == "PIT box signal" ? 2 : 1;
    QStringList expected;
    for (int i = 0; i < expectedBoxes; ++i)
        expected << box("warning", busyText);
    QCOMPARE(d.boxes(), expected);
    // Nothing in the snapshot may have moved.
    QCOMPARE(snapshot(d), before);
    // Still only the script of the one port that was started.
    QCOMPARE(commandLines(*scripts).keys(), QStringList{"fake0"});

    release("fake0");
    QTRY_VERIFY_WITH_TIMEOUT(!WzMainWindowProbe::busy(d.window), 30000);
    // The held run then finishes as usual: Done., and fake0's output is the third log line, after
    // the PIT and start lines.
    QCOMPARE(d.status(), QString("Done."));
    QCOMPARE(d.logLines().value(2), QString("green|flashed fake0"));
}

void TestWindowRun::busyUntilFinished()
{
    WindowDriver &d = loadedWindow();
    startWaitingRun(d);
    // The last port has been counted off, so the tool no longer runs, but the run has not been
    // reported finished yet: the window must still refuse.
    QStringList seenAtTheEnd;
    // seenAtTheEnd receives what the driver saw when the bar reached 100; the comparison below
    // expects a tool not running, the status Started... and three rows.
    QVERIFY(d.pokeAtProgress(100, seenAtTheEnd));
    release("fake0");
    QTRY_VERIFY_WITH_TIMEOUT(!WzMainWindowProbe::busy(d.window), 30000);

    QCOMPARE(seenAtTheEnd, QStringList({"running 0", "status Started...", "rows 3"}));
    const QString busy = box("warning", busyText);
    // Three busy boxes are expected from the driver's pokes at the end of the run.
    QCOMPARE(d.boxes(), QStringList({busy, busy, busy}));
    QCOMPARE(d.status(), QString("Done."));
    // The run started exactly one script, for its one port.
    QCOMPARE(scripts->calls().size(), 1);
}

void TestWindowRun::twoPortsEndingTogether()
{
#ifndef Q_OS_LINUX
    QSKIP("needs /proc to see that a script has ended");
#endif
    WindowDriver &d = loadedWindow();
    // fake0 is held by loadedWindow; fake1 is held below.
    d.setPorts({{"fake0", true}, {"fake1", true}});
    holdPort("fake1");
    startWaitingRun(d);

    // While the first port's handler shows its output, the second script ends, so that its end
    // arrives inside the first handler's progress update.
    bool secondEnded = false;
    // Runs on each change to the log; it acts once, when fake0's output first appears.
    connect(d.logTextBrowser, &QTextEdit::textChanged, this, [&] {
        if (secondEnded || !d.logTextBrowser->toPlainText().contains("flashed fake0"))
            return;
        // fake1 is released and then the GUI thread blocks until every child has ended, so fake1's
        // end is waiting while fake0's output is still being handled.
        release("fake1");
        QElapsedTimer waited;
        waited.start();
        // Polls every 5 ms and gives up after 30 seconds.
        while (!childrenEnded() && waited.elapsed() < 30000)
            QThread::msleep(5);
        secondEnded = true;
    });
    release("fake0");
    QTRY_VERIFY_WITH_TIMEOUT(!WzMainWindowProbe::busy(d.window), 30000);
    QVERIFY(secondEnded);

    const QString closing = "black|See 'logs/dbg<COM>.log' file(s) for detailed flash logs";
    // Two ends that arrive together still give the closing lines once.
    QCOMPARE(d.logLines().count(closing), 1);
    QCOMPARE(d.progressBar->value(), 100);
    QCOMPARE(d.status(), QString("Done."));
}

void TestWindowRun::controlsDuringRun()
{
    // Remembered paths for pit.xml: BOOT with its image, app with an empty one, DATA none.
    {
        // Scoped so that the settings are written when this object is destroyed, before the window
        // opens and reads them.
        QSettings settings("Orvanta", "WZFlashTool");
        settings.beginGroup("1.0/tagpaths/pit.xml/1");
        settings.setValue("pitfilepath", inputs.path());
        settings.setValue("BOOT", boot);
        settings.setValue("app", QString());
    }
    WindowDriver &d = openWindow();
    QVERIFY(d.choosePit(pit));
    d.radioButtonUART->click();
    d.setPorts({{"fake0", true}});
    holdPort("fake0");
    const QMap<QString, ImageRow *> rows = WzMainWindowProbe::imageRows(d.window);
    // DATA has no remembered path and is disabled; app has an empty one and stays enabled; no row
    // is ticked yet.
    QCOMPARE(rowStates(d.window),
             QStringList({"BOOT path=" + boot + " ticked=0 enabled=1 button=1",
                          "DATA path= ticked=0 enabled=0 button=1",
                          "app path= ticked=0 enabled=1 button=1"}));
    // BOOT, which has an image, is ticked for the run.
    rows.value("BOOT")->checkBox->click();
    d.answerer.seen.clear();
    // The controls that a run disables and then enables again.
    const QList<QWidget *> switched{
            d.PITtoolButton,           d.radioButtonJTAG,       d.radioButtonUART,
            d.uartBaudRateLineEdit,    d.uartPortComboBoxMulti, d.flashRadioButton,
            d.coreDumpReadRadioButton, d.verifyCheckBox,        d.writeProtect,
            d.startPushButton,         d.resetPushButton,       d.clearLogPushButton};
    // The Select All row: the one check box and the one label of the grid that are no row's.
    QCheckBox *selectAll = nullptr;
    // The check box of the group that belongs to no image row; if there were several, the last one
    // found would be kept.
    for (QCheckBox *box : d.downloadFilesGroupBox->findChildren<QCheckBox *>()) {
        bool ofRow = false;
        for (const ImageRow *row : rows)
            ofRow = ofRow || row->checkBox == box;
        if (!ofRow)
            selectAll = box;
    }
    // The first label that findChild returns is taken as the Select All label.
    QLabel *selectAllLabel = d.downloadFilesGroupBox->findChild<QLabel *>();
    QVERIFY(selectAll && selectAllLabel);

    startWaitingRun(d);

    for (QWidget *control : switched)
        QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    // During the run the ticked BOOT is locked and every row button is off, while app's box stays
    // enabled.
    QCOMPARE(rowStates(d.window),
             QStringList({"BOOT path=" + boot + " ticked=1 enabled=0 button=0",
                          "DATA path= ticked=0 enabled=0 button=0",
                          "app path= ticked=0 enabled=1 button=0"}));
    QVERIFY(!selectAll->isEnabled());
    QVERIFY(!selectAllLabel->isEnabled());
    // These fields stay enabled but are made read-only for the run.
    QVERIFY(d.cdM4FileNameLineEdit->isEnabled() && d.cdM4FileNameLineEdit->isReadOnly());
    QVERIFY(d.cdHxuFileNameLineEdit->isEnabled() && d.cdHxuFileNameLineEdit->isReadOnly());
    // Left alone: the Exit button, the actions, the PIT box and the read-only fields.
    QVERIFY(d.exitPushButton->isEnabled());
    // Each action whose object name starts with "action" stays enabled.
    for (QAction *action : d.window->findChildren<QAction *>(QRegularExpression("^action")))
        QVERIFY2(action->isEnabled(), qPrintable(action->objectName()));
    // The PIT box is disabled before, during and after the run.
    QVERIFY(!d.PITcheckBox->isEnabled());
    QVERIFY(d.PITlineEdit->isReadOnly());
    for (const ImageRow *row : rows)
        QVERIFY(row->pathEdit->isReadOnly());

    // The box of the row without an image stays clickable; a click is set back.
    rows.value("app")->checkBox->click();
    // The click is refused with the busy box and the tick is taken back.
    QCOMPARE(d.boxes(), QStringList{box("warning", busyText)});
    QVERIFY(!rows.value("app")->checkBox->isChecked());

    release("fake0");
    QTRY_VERIFY_WITH_TIMEOUT(!WzMainWindowProbe::busy(d.window), 30000);
    for (QWidget *control : switched)
        QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
    // After the run each row is as it was before Start, except that BOOT stays ticked.
    QCOMPARE(rowStates(d.window),
             QStringList({"BOOT path=" + boot + " ticked=1 enabled=1 button=1",
                          "DATA path= ticked=0 enabled=0 button=1",
                          "app path= ticked=0 enabled=1 button=1"}));
    QVERIFY(selectAll->isEnabled());
    QVERIFY(selectAllLabel->isEnabled());
    // The read-only state of these fields ends with the run.
    QVERIFY(!d.cdM4FileNameLineEdit->isReadOnly());
    QVERIFY(!d.cdHxuFileNameLineEdit->isReadOnly());
    QVERIFY(!d.PITcheckBox->isEnabled());
    QCOMPARE(d.status(), QString("Done."));
}

void TestWindowRun::uartModeListsPorts()
{
    WindowDriver &d = openWindow();
    // In JTAG mode the port group is hidden.
    d.radioButtonJTAG->click();
    QVERIFY(d.uartSelectionGroupBox->isHidden());
    // A stale entry, which switching to UART must replace.
    d.setPorts({{"gone", false}});
    d.window->setProgress(50);

    d.radioButtonUART->click();

    QStringList listed;
    // The box must list each port that the system reports, ticked, in the same order.
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts())
        listed << port.portName();
    QStringList ticked;
    for (const QString &name : listed)
        ticked << name + "+";
    QCOMPARE(portEntries(d.uartPortComboBoxMulti), ticked);
    const QString shown = listed.join(", ");
    // The tooltip joins the port names with ", ".
    QCOMPARE(d.uartPortComboBoxMulti->toolTip(), shown);
    QVERIFY(!WzMainWindowProbe::jtagMode(d.window));
    QVERIFY(!d.uartSelectionGroupBox->isHidden());
    // A switch of mode puts the bar at 0, not at one below the minimum.
    QCOMPARE(d.progressBar->value(), 0);
    QCOMPARE(d.answerer.seen.size(), 0);

    // On a machine without serial ports, Start is refused at the port check.
    if (listed.isEmpty()) {
        // Nothing listed: Start ends at the port check.
        QVERIFY(d.choosePit(pit));
        QVERIFY(d.pickImage("BOOT", boot));
        d.answerer.seen.clear();
        d.pressStart();
        QCOMPARE(d.boxes(), QStringList{box("warning", "No COM ports selected")});
    }
}

// The box shows the port's name; the script, which opens paths, gets the device.
void TestWindowRun::listedPortReachesTheScriptAsItsDevice()
{
    // The ports listed by the system, with no fake port, so their scripts run without a hold.
    const QList<QSerialPortInfo> system = QSerialPortInfo::availablePorts();
    if (system.isEmpty())
        QSKIP("this machine lists no serial port");
    WindowDriver &d = loadedWindow();
    d.radioButtonUART->click();
    QStringList names, devices;
    // The box shows portName and the script must get systemLocation; on Linux, for example, ttyS0
    // and /dev/ttyS0.
    for (const QSerialPortInfo &port : system) {
        names << port.portName();
        devices << "--port=" + port.systemLocation();
    }
    QCOMPARE(d.uartPortComboBoxMulti->count(), names.size());
    QCOMPARE(d.uartPortComboBoxMulti->itemText(0), names.first());

    d.pressStart();
    // No port is held, so the run ends on its own.
    QTRY_VERIFY_WITH_TIMEOUT(!WzMainWindowProbe::busy(d.window), 30000);

    QStringList passed;
    for (const wztest::ScriptCall &call : scripts->calls())
        passed << call.argv.value(2);
    // Scripts may finish in any order, so both lists are sorted before comparing.
    passed.sort();
    devices.sort();
    QCOMPARE(passed, devices);
    // Running does not rename the box's entries.
    QCOMPARE(d.uartPortComboBoxMulti->itemText(0), names.first());
}

void TestWindowRun::jtagModeHidesPorts()
{
    WindowDriver &d = openWindow();
    d.radioButtonUART->click();
    // Entries that a switch to JTAG must keep as they are.
    d.setPorts({{"fake0", true}, {"fake1", false}});
    d.window->setProgress(50);

    // A switch to JTAG sets the flag, hides the ports and sets the bar to 0, while the entries
    // stay.
    d.radioButtonJTAG->click();

    QVERIFY(WzMainWindowProbe::jtagMode(d.window));
    QVERIFY(d.uartSelectionGroupBox->isHidden());
    QCOMPARE(d.progressBar->value(), 0);
    QCOMPARE(portEntries(d.uartPortComboBoxMulti), QStringList({"fake0+", "fake1-"}));
}

void TestWindowRun::uncheckedModeClicks()
{
    WindowDriver &d = openWindow();
    d.radioButtonUART->click();
    d.setPorts({{"fake0", true}});
    d.window->setProgress(50);

    // Unchecked: only the mode flag follows.
    d.radioButtonUART->clicked(false);
    QVERIFY(WzMainWindowProbe::jtagMode(d.window));
    d.radioButtonJTAG->clicked(false);
    QVERIFY(!WzMainWindowProbe::jtagMode(d.window));
    QCOMPARE(portEntries(d.uartPortComboBoxMulti), QStringList{"fake0+"});
    QCOMPARE(d.progressBar->value(), 50);
    QVERIFY(!d.uartSelectionGroupBox->isHidden());
}

void TestWindowRun::clearLog()
{
    WindowDriver &d = openWindow();
    // Two lines in two colours, so that Clear Log must drop both.
    d.window->setLogColor("red");
    d.window->appendLog("one");
    d.window->setLogColor("black");
    d.window->appendLog("two");
    d.window->setProgress(60);

    // Clear Log empties the log and resets the bar to one below its minimum, with no text.
    d.clearLogPushButton->click();

    QCOMPARE(d.logTextBrowser->toPlainText(), QString());
    QCOMPARE(d.progressBar->value(), d.progressBar->minimum() - 1);
    QCOMPARE(d.progressBar->text(), QString());
    // After clearing, the next line is black again whatever colour was last set.
    d.window->appendLog("fresh");
    QCOMPARE(d.logLines(), QStringList{"black|fresh"});
    QCOMPARE(d.answerer.seen.size(), 0);
}

void TestWindowRun::logDock()
{
    WindowDriver &d = openWindow();
    // The Log Window action is ticked at the start and follows the dock's visibility.
    QVERIFY(d.actionLog_Window->isChecked());

    d.logDockWidget->hide();
    QVERIFY(!d.actionLog_Window->isChecked());
    d.logDockWidget->show();
    QVERIFY(d.actionLog_Window->isChecked());

    // Floating changes nothing by itself.
    d.logDockWidget->setFloating(true);
    QVERIFY(d.actionLog_Window->isChecked());
    d.logDockWidget->setFloating(false);
    QVERIFY(d.actionLog_Window->isChecked());
    QVERIFY(d.logDockWidget->isVisible());
}

int main(int argc, char **argv)
{
    // Lives for the whole run of main, around every case.
    wztest::PrivateConfig config;
    wztest::setUpWindowTestEnvironment();
    // Each pass of the event loop delivers every event that is ready, as the engine's pumps
    // expect; the glib loop would deliver only the most urgent kind per pass.
    qputenv("QT_NO_GLIB", "1");
    QApplication app(argc, argv);
    TestWindowRun test;
    // Runs every slot of the test object and returns the number of failures.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowrun.moc"
