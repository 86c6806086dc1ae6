#include "fakescripts.h"
#include "flashimagehandler.h"
#include "flashtool.h"
#include "privateconfig.h"
#include "windowlog.h"
#include "windowprobe.h"
#include "wzmainwindow.h"

#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>

using wztest::colouredLog;

namespace {

// The two lines that each UART run's log is expected to end with; <COM> appears literally and is
// not replaced by a port name.
const QString closingLines[] = {"black|See 'logs/dbg<COM>.log' file(s) for detailed flash logs",
                                "black|<COM> is the com port number"};

} // namespace

// Flashing runs in window mode, driven straight through the engine with stand-in scripts: the
// progress values, the colours of the log lines and how the run's end reaches the window.
class TestWindowRuns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void uartRun_data();
    void uartRun();
    void progressSetDuringAnotherIsKept();
    void jlinkRun_data();
    void jlinkRun();
    void abortStopsLaterStarts_data();
    void abortStopsLaterStarts();

private:
    // A handler with the partition table loaded and the images of these tags added.
    std::unique_ptr<FlashImageHandler> handlerWith(const QStringList &tags);
    // Puts the window in the state of a started run, so that its end must undo it.
    void startedLook();

    // Recreated in init and dropped in cleanup, so controls and recorded calls never carry from
    // one test to the next.
    std::unique_ptr<wztest::FakeScripts> scripts;
    // Holds the partition table and both images for the whole case; filled once in initTestCase.
    QTemporaryDir inputs;
    QString pitPath;
    QMap<QString, QString> imagePaths;
    // Kept equal to the sizes and offsets in the written partition table, so handlerWith passes
    // addImage the same numbers the table gives.
    QMap<QString, quint32> partitionSizes;
    QMap<QString, qint32> offsets;
    // Taken from WzMainWindowProbe in each init and deleted only in cleanupTestCase.
    wzMainWindow *window = nullptr;
    QProgressBar *bar = nullptr;
};

void TestWindowRuns::initTestCase()
{
    QVERIFY(inputs.isValid());

    partitionSizes = {{"APP", 0x1000}, {"BOOT", 0x800}};
    offsets = {{"APP", 0x30000}, {"BOOT", 0x20000}};
    pitPath = inputs.filePath("pit.xml");
    QVERIFY(wztest::writeBytes(pitPath,
                               "<PIT>\n"
                               "  <FILE tag=\"BOOT\" size=\"0x800\" offset=\"0x20000\"/>\n"
                               "  <FILE tag=\"APP\" size=\"0x1000\" offset=\"0x30000\"/>\n"
                               "</PIT>\n"));
    for (const QString &tag : {QString("APP"), QString("BOOT")}) {
        const QString path = inputs.filePath(tag.toLower() + ".bin");
        // Each image is 100 bytes of its tag's first letter, well under its partition: BOOT's
        // 0x800 is 2048 bytes.
        QVERIFY(wztest::writeBytes(path, QByteArray(100, char(tag.at(0).toLatin1()))));
        imagePaths.insert(tag, path);
    }

    // The J-Link software as the registry layer finds it: the top-level InstallPath and one
    // version whose folder holds the program.
    const QString jlinkFolder = inputs.filePath("JLink");
    QVERIFY(QDir().mkpath(jlinkFolder));
    QVERIFY(wztest::writeBytes(jlinkFolder + "/JLinkExe", "#!/bin/sh\nexit 0\n"));
    // Both keys point at the same folder, so either lookup finds the JLinkExe written above.
    QSettings jlink(QSettings::IniFormat, QSettings::UserScope, "SEGGER", "J-Link");
    jlink.setValue("InstallPath", jlinkFolder);
    jlink.setValue("V780/InstallPath", jlinkFolder);
}

void TestWindowRuns::init()
{
    window = WzMainWindowProbe::freshWindow();
    bar = window->findChild<QProgressBar *>("progressBar");
    QVERIFY(bar);
    // Clears work files left by an earlier test, such as vendoriD.txt, before the next handler
    // writes its own.
    QDir(QCoreApplication::applicationDirPath() + "/workFiles").removeRecursively();
    scripts = std::make_unique<wztest::FakeScripts>();
    QVERIFY(scripts->isValid());
}

void TestWindowRuns::cleanup()
{
    scripts.reset();
}

void TestWindowRuns::cleanupTestCase()
{
    WzMainWindowProbe::deleteWindow();
}

// Returns nullptr as soon as the table or any image fails to load, so each caller checks the
// result with QVERIFY before using it; an empty tag list loads only the table.
std::unique_ptr<FlashImageHandler> TestWindowRuns::handlerWith(const QStringList &tags)
{
    auto handler = std::make_unique<FlashImageHandler>(false);
    if (!handler->loadPit(pitPath))
        return nullptr;
    for (const QString &tag : tags) {
        if (!handler->addImage(tag, imagePaths.value(tag), partitionSizes.value(tag),
                               offsets.value(tag)))
            return nullptr;
    }
    return handler;
}

// The run tests later check that this button is enabled again and that this message has become
// "Done." or been cleared.
void TestWindowRuns::startedLook()
{
    window->findChild<QPushButton *>("startPushButton")->setEnabled(false);
    window->statusBar()->showMessage("Started...");
}

void TestWindowRuns::uartRun_data()
{
    QTest::addColumn<QStringList>("ports");
    // Per port: what its script writes to standard output, and how it ends: an exit code, or
    // "kill" for a script that dies by a signal.
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<QStringList>("endings");
    QTest::addColumn<QStringList>("portLines");
    QTest::addColumn<QList<int>>("progress");
    QTest::addColumn<bool>("success");

    // Expected progress starts at 20, steps once per port by 80 divided by the port count and
    // truncated, and ends on 100. Three ports step by 26 to give 20, 46, 72, 98, then 100; one
    // port gives 20, 100 and the final 100.
    QTest::newRow("one port") << QStringList{"ttyA"} << QStringList{"flashed ttyA"}
                              << QStringList{"0"} << QStringList{"green|flashed ttyA"}
                              << QList<int>{20, 100, 100} << true;
    QTest::newRow("three ports") << QStringList{"ttyA", "ttyB", "ttyC"}
                                 << QStringList{"flashed ttyA", "flashed ttyB",
                                                "written ttyC\nverified ttyC"}
                                 << QStringList{"0", "0", "0"}
                                 << QStringList{"green|flashed ttyA", "green|flashed ttyB",
                                                "green|written ttyC", "green|verified ttyC"}
                                 << QList<int>{20, 46, 72, 98, 100} << true;
    QTest::newRow("a failing port of three")
            << QStringList{"ttyA", "ttyB", "ttyC"}
            << QStringList{"flashed ttyA", "no answer from the board", "flashed ttyC"}
            << QStringList{"0", "1", "0"}
            << QStringList{"green|flashed ttyA", "red|no answer from the board",
                           "green|flashed ttyC"}
            << QList<int>{20, 46, 72, 98, 100} << false;
    // The killed port's output is still logged in red and the run fails, yet the progress still
    // counts off both ports: 20, 60, 100, then 100.
    QTest::newRow("a port killed by a signal")
            << QStringList{"ttyA", "ttyB"} << QStringList{"flashed ttyA", "half written"}
            << QStringList{"0", "kill"} << QStringList{"green|flashed ttyA", "red|half written"}
            << QList<int>{20, 60, 100, 100} << false;
}

void TestWindowRuns::uartRun()
{
    QFETCH(QStringList, ports);
    QFETCH(QStringList, outputs);
    QFETCH(QStringList, endings);
    QFETCH(QStringList, portLines);
    QFETCH(QList<int>, progress);
    QFETCH(bool, success);

    scripts->writeUartScript();
    for (int i = 0; i < ports.size(); ++i) {
        // Held until released below, one after the other: the progress shows each port counted
        // off in turn, however busy the machine.
        scripts->setControl(ports.at(i), "hold");
        scripts->setControl(ports.at(i), "out", outputs.at(i).toUtf8());
        // Standard error is written but expected nowhere in the log; it would break the count of
        // port lines plus three checked below.
        scripts->setControl(ports.at(i), "err", "not for the log\n");
        if (endings.at(i) == "kill")
            scripts->setControl(ports.at(i), "kill");
        else
            scripts->setControl(ports.at(i), "exit", endings.at(i).toUtf8());
    }
    auto handler = handlerWith({"APP", "BOOT"});
    QVERIFY(handler);
    startedLook();
    wztest::ProgressRecorder recorder(bar);
    FlashTool tool(handler.get(), FlashTool::Uart, true, false, ports, "115200");

    // The scripts are still held, so run() has to return while the ports are waiting; each script
    // finishes only when it is released in the loop below.
    QVERIFY(tool.run());
    for (int i = 0; i < ports.size(); ++i) {
        // The count before the release, so the wait below sees exactly this port's new value.
        const int shown = recorder.values.size();
        scripts->setControl(ports.at(i), "release");
        // Waits up to a minute for the progress to move after each release, so one port's step is
        // recorded before the next port is let go.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.values.size() > shown, 60000);
    }
    QVERIFY(wztest::waitWhileRunning(tool));

    QCOMPARE(recorder.values, progress);
    QStringList log = colouredLog(window);
    // One start line, one line per line of port output, and the two closing lines.
    QVERIFY2(log.size() == portLines.size() + 3, qPrintable(log.join("\n")));
    QCOMPARE(log.first(), QString("black|Started flashing on Uart... "));
    QCOMPARE(log.mid(log.size() - 2),
             QStringList(std::begin(closingLines), std::end(closingLines)));
    // The ports end in any order; each line keeps its port's colour.
    QStringList lines = log.mid(1, portLines.size());
    std::sort(lines.begin(), lines.end());
    std::sort(portLines.begin(), portLines.end());
    QCOMPARE(lines, portLines);

    QCOMPARE(tool.runSucceeded(), success);
    QVERIFY(window->findChild<QPushButton *>("startPushButton")->isEnabled());
    QVERIFY(!WzMainWindowProbe::busy(window));
    // "Done." only after a successful run; a failed run leaves the status bar empty.
    QCOMPARE(window->statusBar()->currentMessage(), success ? QString("Done.") : QString());
}

// A port that ends while another port's progress is being shown (its events are delivered first)
// sets the newer value; the older one must not follow it and take the bar back.
void TestWindowRuns::progressSetDuringAnotherIsKept()
{
    auto handler = handlerWith({});
    QVERIFY(handler);
    FlashTool tool(handler.get(), FlashTool::Uart, true, false, {"ttyA", "ttyB"}, "115200");
    wztest::ProgressRecorder recorder(bar);
    // The queued call runs only when events are processed, which happens inside setProgress(60)
    // below; the test expects only 100 to be recorded and the 60 to be dropped.
    QMetaObject::invokeMethod(
            &tool, [&tool] { tool.setProgress(100); }, Qt::QueuedConnection);
    tool.setProgress(60);
    QCOMPARE(recorder.values, QList<int>{100});
}

void TestWindowRuns::jlinkRun_data()
{
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QList<int>>("progress");
    QTest::addColumn<QStringList>("log");

    const QString started = "black|Started flashing on Jlink... ";
    const QString flashed = "green|Binary images successfully flashed.";
    const QString failed = "red|Flashing failed...";

    // J-Link records are the partition table plus one per tag, so the steps follow the record
    // count: one record gives 20, 100, 100, and three records give 20, 46, 72, 98, 100.
    QTest::newRow("partition table only") << QStringList() << QString() << QList<int>{20, 100, 100}
                                          << QStringList{started, "black|wrote PIT", flashed};
    QTest::newRow("three records")
            << QStringList{"APP", "BOOT"} << QString() << QList<int>{20, 46, 72, 98, 100}
            << QStringList{started, "black|wrote PIT", "black|wrote APP", "black|wrote BOOT",
                           flashed};
    // APP is written after PIT, so it is the second record; progress stops at 72 and jumps to 100,
    // and BOOT never runs.
    QTest::newRow("second record fails")
            << QStringList{"APP", "BOOT"} << "APP" << QList<int>{20, 46, 72, 100}
            << QStringList{started, "black|wrote PIT", "black|refused APP", failed};
    QTest::newRow("partition table fails") << QStringList{"APP"} << "PIT" << QList<int>{20, 60, 100}
                                           << QStringList{started, "black|refused PIT", failed};
}

void TestWindowRuns::jlinkRun()
{
    QFETCH(QStringList, tags);
    QFETCH(QString, failing);
    QFETCH(QList<int>, progress);
    QFETCH(QStringList, log);

    scripts->writeJLinkScript();
    // Lists the known flash IDs; EF4018, the last line of vendoriD.txt written below, is one of
    // them.
    scripts->writeFile("FlashID.xml",
                       "<FlashIDs>\n"
                       "  <ID idcode=\"C22016\"/>\n"
                       "  <ID idcode=\"EF4018\"/>\n"
                       "</FlashIDs>\n");
    // PIT is always the first record, followed by the tags in the order given.
    for (const QString &tag : QStringList{"PIT"} + tags) {
        if (tag == failing) {
            scripts->setControl(tag, "out", "refused " + tag.toUtf8());
            // Exit code 3 makes only this record's script fail; the other records set only their
            // output.
            scripts->setControl(tag, "exit", "3");
        } else {
            scripts->setControl(tag, "out", "wrote " + tag.toUtf8());
        }
    }
    auto handler = handlerWith(tags);
    QVERIFY(handler);
    // What the query leaves for the check: the flash's ID as the last line.
    QVERIFY(wztest::writeBytes(handler->workFilesFolder() + "/vendoriD.txt",
                               "J-Link connected\nEF4018\n"));
    startedLook();
    wztest::ProgressRecorder recorder(bar);
    FlashTool tool(handler.get(), FlashTool::JLink, true, false, {}, QString());

    const bool success = failing.isEmpty();
    // For J-Link, run() works through the records before it returns, so its result is the run's
    // outcome and the tool is no longer running afterwards.
    QCOMPARE(tool.run(), success);

    QVERIFY(!tool.isRunning());
    QCOMPARE(recorder.values, progress);
    QCOMPARE(colouredLog(window), log);
    // The query first, then the records in tag order up to the first that fails.
    QStringList expectedRuns{"query"};
    for (const QString &tag : QStringList{"PIT"} + tags) {
        expectedRuns << tag;
        if (tag == failing)
            break;
    }
    QStringList runs;
    for (const wztest::ScriptCall &call : scripts->calls())
        runs << (call.argv.value(1) == "VendorId" ? QString("query") : call.argv.value(5));
    QCOMPARE(runs, expectedRuns);
    QVERIFY(window->findChild<QPushButton *>("startPushButton")->isEnabled());
    QVERIFY(!WzMainWindowProbe::busy(window));
    QCOMPARE(window->statusBar()->currentMessage(), success ? QString("Done.") : QString());
}

void TestWindowRuns::abortStopsLaterStarts_data()
{
    // method holds a FlashTool method as an int, abortAt is the progress value that triggers the
    // abort, deferred delays it to a zero-delay timer, and started is what run() must return.
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("abortAt");
    QTest::addColumn<bool>("deferred");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QStringList>("runs");
    QTest::addColumn<QList<int>>("progress");

    // Aborted in the pump of the first progress value: not one port starts.
    QTest::newRow("UART, before the first port")
            << int(FlashTool::Uart) << 20 << false << false << QStringList() << QList<int>{20};
    // Aborted in the pump after the first port's start: the second never starts.
    QTest::newRow("UART, between two ports") << int(FlashTool::Uart) << 20 << true << true
                                             << QStringList{"ttyA"} << QList<int>{20, 60, 100};
    // Aborted once the partition table is written: no image follows.
    QTest::newRow("J-Link, between two images")
            << int(FlashTool::JLink) << 46 << false << false << QStringList{"query", "PIT"}
            << QList<int>{20, 46, 100};
}

void TestWindowRuns::abortStopsLaterStarts()
{
    QFETCH(int, method);
    QFETCH(int, abortAt);
    QFETCH(bool, deferred);
    QFETCH(bool, started);
    QFETCH(QStringList, runs);
    QFETCH(QList<int>, progress);

    scripts->writeUartScript();
    scripts->writeJLinkScript();
    scripts->writeFile("FlashID.xml", "<FlashIDs><ID idcode=\"EF4018\"/></FlashIDs>\n");
    // Both ports are held, so neither UART script can finish on its own before the abort; the
    // J-Link row does not use them.
    for (const char *who : {"ttyA", "ttyB"})
        scripts->setControl(who, "hold");
    auto handler = handlerWith({"APP", "BOOT"});
    QVERIFY(handler);
    QVERIFY(wztest::writeBytes(handler->workFilesFolder() + "/vendoriD.txt", "EF4018\n"));
    startedLook();
    FlashTool tool(handler.get(), method, true, false, {"ttyA", "ttyB"}, "115200");
    bool aborted = false;
    // Aborts only once, on the first change to abortAt; the flag also lets the test check that
    // this value was reached.
    connect(bar, &QProgressBar::valueChanged, &tool, [&](int value) {
        if (value != abortAt || aborted)
            return;
        aborted = true;
        // In the UART rows, an immediate abort is expected to stop the run before any port starts,
        // while a timer abort is expected to let the first port start and stop the second.
        if (deferred)
            QTimer::singleShot(0, &tool, [&tool] { tool.abort(); });
        else
            tool.abort();
    });
    wztest::ProgressRecorder recorder(bar);

    QCOMPARE(tool.run(), started);
    QVERIFY(aborted);
    QVERIFY(wztest::waitWhileRunning(tool));
    QVERIFY(!tool.runSucceeded());

    // Only the J-Link row expects scripts to run: the query and then PIT, with no image after it.
    const QStringList seen = wztest::scriptRuns(scripts->calls());
    // A killed port may die before its script has recorded the call.
    if (method == FlashTool::Uart && started)
        QVERIFY2(seen.isEmpty() || seen == runs, qPrintable(seen.join(",")));
    else
        QCOMPARE(seen, runs);
    QCOMPARE(recorder.values, progress);
    // Busy state and status are checked only for UART runs that started and for J-Link runs.
    if (started || method == FlashTool::JLink) {
        QVERIFY(!WzMainWindowProbe::busy(window));
        QCOMPARE(window->statusBar()->currentMessage(), QString());
    }
}

WZ_TEST_MAIN_PRIVATE_CONFIG(TestWindowRuns)
#include "tst_windowruns.moc"
