/*
 * Exercises FlashTool in UART mode against fake uartFlash.py scripts, one script run per port, in
 * command-line mode. The tests cover the arguments and working folder each script gets, a run's
 * console messages, how ports are counted off and success decided, aborts, refused starts and the
 * bounded output tail. Before each test, init empties the work and log folders and builds fresh
 * fake scripts and a fresh image handler. A test then sets per-port script controls, calls load,
 * runs the tool, waits for its end and checks what MessageCatcher caught. ProbeTool reads the
 * runner's protected counters, and portBlocks makes the order in which ports end irrelevant.
 */
#include "fakescripts.h"
#include "flashimagehandler.h"
#include "flashtool.h"
#include "messagecatcher.h"
#include "testsupport.h"

#include <QtTest>

#include <csignal>

// The UART runner in command-line mode: one fake uartFlash.py per port.
class tst_uartrunner : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void commandLines_data();
    void commandLines();
    void consoleLines_data();
    void consoleLines();
    void runningUntilTheLastPortEnds();
    void twoPortsEndingTogether();
    void failingPortFailsTheRun();
    void portsThatCannotStart();
    void moreThanEightyPorts();
    void abortKillsEveryPort();
    void abortKillsWhatTheScriptsStarted();
    void processList();
    void refusedRuns_data();
    void refusedRuns();
    void outputTail_data();
    void outputTail();

private:
    // Loads a partition table with the tags APP, BOOT and data and adds the images named.
    bool load(const QStringList &tags);

    // Recreated by init for each test and destroyed by cleanup, so script controls and recorded
    // calls never carry over between tests.
    QScopedPointer<wztest::FakeScripts> scripts;
    // The image handler passed to each tool; load fills it, and init recreates it per test.
    QScopedPointer<FlashImageHandler> handler;
    // Folder for the partition table and image files that load writes; it lives as long as the
    // test object, so each load overwrites pit.xml.
    QTemporaryDir inputs;
};

namespace {

// First message of each run that gets past the script and python checks; the tests match it
// exactly.
const char started[] = "Started flashing on Uart... ";
// Last message of a run, written once after the last port has ended; <COM> stays literal text.
const char closing[] = "See 'logs/dbg<COM>.log' file(s) for detailed flash logs\n<COM> is the com "
                       "port number";

// Opens the counters that the runner keeps to itself.
class ProbeTool : public FlashTool
{
public:
    using FlashTool::FlashTool;
    // Progress added per port, as commandLines checks: 80 divided by the port count, truncated.
    quint16 step() const { return progressStep; }
    // Ports whose scripts have not ended yet; zero after a refused run.
    quint16 portsLeft() const { return runningPorts; }
    // The process list that addProcess and removeProcess edit and that abort empties.
    QVector<QProcess *> listed() const { return processes; }
};

// The two messages of each ended port, sorted, once the run's first and last messages are the
// start and the closing message; ports may end in any order.
QList<QStringList> portBlocks(const QStringList &messages)
{
    // Any other shape, such as an odd count or a missing start or closing message, comes back as
    // one block holding the whole list, so a failed comparison prints every message.
    if (messages.size() % 2 || messages.value(0) != started || messages.last() != closing)
        return {messages};
    QList<QStringList> blocks;
    // Pairs begin after the start message and stop before the closing one: for [start, "\n", "done
    // COM4", "\n", "done COM3", closing] the blocks are indices 1-2 and 3-4.
    for (int i = 1; i + 1 < messages.size(); i += 2)
        blocks << messages.mid(i, 2);
    // Sorting removes the dependence on which port ended first; in the example COM3's block comes
    // first.
    std::sort(blocks.begin(), blocks.end());
    return blocks;
}

// Both folders sit beside the test binary; init removes them so each test starts without
// leftovers.
QString logsDir()
{
    return QCoreApplication::applicationDirPath() + "/logs";
}

QString workFiles()
{
    return QCoreApplication::applicationDirPath() + "/workFiles";
}

} // namespace

bool tst_uartrunner::load(const QStringList &tags)
{
    // Three partitions of 0x1000 bytes at distinct offsets; every tag a test passes names one of
    // them.
    const QByteArray pit = "<PIT><FILE tag=\"BOOT\" size=\"0x1000\" offset=\"0x20000\"/>"
                           "<FILE tag=\"APP\" size=\"0x1000\" offset=\"0x30000\"/>"
                           "<FILE tag=\"data\" size=\"0x1000\" offset=\"0x40000\"/></PIT>";
    // Any failure to write or load returns false, which the caller's QVERIFY turns into a test
    // failure.
    if (!wztest::writeBytes(inputs.path() + "/pit.xml", pit) ||
        !handler->loadPit(inputs.path() + "/pit.xml"))
        return false;
    for (const QString &tag : tags) {
        // The input name is the lower-case tag followed by the tag, e.g. bootBOOT.bin for BOOT, so
        // it differs from the workFiles/<tag> name that commandLines expects on the script's
        // command line.
        const QString path = inputs.path() + "/" + tag.toLower() + tag + ".bin";
        // Each image holds just its tag's bytes and is added with size 0x1000 and offset 0.
        if (!wztest::writeBytes(path, tag.toUtf8()) || !handler->addImage(tag, path, 0x1000, 0))
            return false;
    }
    return true;
}

void tst_uartrunner::init()
{
    // Leftovers of earlier tests are removed first, so later checks see only this test's effects.
    QDir(workFiles()).removeRecursively();
    QDir(logsDir()).removeRecursively();
    scripts.reset(new wztest::FakeScripts);
    // Fake scripts that failed to build end the test here, before any tool is made.
    QVERIFY(scripts->isValid());
    // Writes the default uartFlash.py, which tests then steer through per-port controls or
    // replace.
    scripts->writeUartScript();
    handler.reset(new FlashImageHandler(true));
}

void tst_uartrunner::cleanup()
{
    // The handler is released first, then the scripts: the reverse of the order init built them.
    handler.reset();
    scripts.reset();
}

void tst_uartrunner::commandLines_data()
{
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<QStringList>("tags");

    // Tags given out of order: the script must get the images sorted, here APP, BOOT, data, since
    // upper-case letters sort before lower-case ones.
    QTest::newRow("verify, images in tag order") << QStringList{"COM3", "COM4"} << "115200" << true
                                                 << QStringList{"data", "BOOT", "APP"};
    QTest::newRow("no verify") << QStringList{"COM3"} << "115200" << false << QStringList{"BOOT"};
    // Three ports give a step of 80 / 3 = 26; with no images only PIT.bin follows --files.
    QTest::newRow("only the partition table")
            << QStringList{"COM3", "COM12", "COM4"} << "9600" << true << QStringList();
    // A port with a space, quotes and a backslash, and a baud with a space, must each arrive as a
    // single argument, unchanged.
    QTest::newRow("names passed as one argument each")
            << QStringList{"/dev/tty S\"1\\", "COM 5"} << "921 600" << true << QStringList{"APP"};
}

void tst_uartrunner::commandLines()
{
    QFETCH(QStringList, ports);
    QFETCH(QString, baud);
    QFETCH(bool, verify);
    QFETCH(QStringList, tags);

    QVERIFY(load(tags));
    ProbeTool tool(handler.data(), FlashTool::Uart, verify, true, ports, baud);

    wztest::MessageCatcher catcher;
    QVERIFY(tool.run());
    // Checked right after run returns: 2 ports give 40, 1 port gives 80.
    QCOMPARE(tool.step(), quint16(80 / ports.size()));
    QVERIFY(wztest::waitWhileRunning(tool));
    QVERIFY(tool.runSucceeded());

    // Expected image list: the partition table first, then one work-folder file per tag in sorted
    // order.
    QStringList files{"--files", workFiles() + "/PIT.bin"};
    QStringList sorted = tags;
    std::sort(sorted.begin(), sorted.end());
    for (const QString &tag : sorted)
        files << workFiles() + "/" + tag;

    const QVector<wztest::ScriptCall> calls = scripts->calls();
    // Exactly one script call per port.
    QCOMPARE(calls.size(), ports.size());
    for (const QString &port : ports) {
        QStringList expected{"uartFlash.py", "--flash", "--port=" + port, "--baud=" + baud};
        if (verify)
            expected << "--verify";
        expected << files;
        // Calls are matched by their third argument, the --port option, since ports may start in
        // any order.
        const auto call = std::find_if(calls.cbegin(), calls.cend(), [&](const auto &c) {
            return c.argv.value(2) == "--port=" + port;
        });
        QVERIFY2(call != calls.cend(), qPrintable(port));
        QCOMPARE(call->argv, expected);
        // Each script runs in the scripts folder, compared in canonical form so symbolic links in
        // the path do not change the result.
        QCOMPARE(call->cwd, QDir(scripts->scriptsDir()).canonicalPath());
    }
}

void tst_uartrunner::consoleLines_data()
{
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    // The exit code reaches the fake script as text.
    QTest::addColumn<QByteArray>("exitCode");
    QTest::addColumn<bool>("killed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("succeeded");

    QTest::newRow("success") << QByteArray("COM3 flashed\n") << QByteArray() << QByteArray("0")
                             << false << "COM3 flashed\n"
                             << true;
    QTest::newRow("quotes, backslashes and line feeds unchanged")
            << QByteArray("a \"b\" \\c\n\td") << QByteArray() << QByteArray("0") << false
            << "a \"b\" \\c\n\td" << true;
    QTest::newRow("UTF-8 text") << QByteArray("Fl\xc3\xa4sh ok") << QByteArray() << QByteArray("0")
                                << false << QString::fromUtf8("Fl\xc3\xa4sh ok") << true;
    // Output after a NUL byte is dropped: abc\0def shows as abc.
    QTest::newRow("cut at the first NUL byte") << QByteArray("abc\0def", 7) << QByteArray()
                                               << QByteArray("0") << false << "abc" << true;
    // Standard error never reaches the messages; the shown text is then empty but still a message
    // of its own.
    QTest::newRow("standard error is not shown")
            << QByteArray() << QByteArray("only here\n") << QByteArray("0") << false << "" << true;
    QTest::newRow("exit code 1") << QByteArray("write failed\n") << QByteArray() << QByteArray("1")
                                 << false << "write failed\n"
                                 << false;
    // A killed script fails the run although its exit control says 0, and the output it wrote so
    // far is still shown.
    QTest::newRow("killed") << QByteArray("half way\n") << QByteArray() << QByteArray("0") << true
                            << "half way\n"
                            << false;
}

void tst_uartrunner::consoleLines()
{
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(QByteArray, exitCode);
    QFETCH(bool, killed);
    QFETCH(QString, shown);
    QFETCH(bool, succeeded);

    // Controls are set before run, so COM3's script finds them when it starts.
    scripts->setControl("COM3", "out", out);
    scripts->setControl("COM3", "err", err);
    scripts->setControl("COM3", "exit", exitCode);
    if (killed)
        scripts->setControl("COM3", "kill");
    QVERIFY(load({"BOOT"}));
    FlashTool tool(handler.data(), FlashTool::Uart, true, true, {"COM3"}, "115200");

    wztest::MessageCatcher catcher;
    QVERIFY(tool.run());
    QVERIFY(wztest::waitWhileRunning(tool));
    // One port yields exactly four messages: the start, a line feed, the script's standard output
    // and the closing.
    QCOMPARE(catcher.messages(), (QStringList{started, "\n", shown, closing}));
    QCOMPARE(tool.runSucceeded(), succeeded);
}

void tst_uartrunner::runningUntilTheLastPortEnds()
{
    // COM4's script waits until released, so COM3 ends first and the run is caught half done.
    scripts->setControl("COM4", "hold");
    QVERIFY(load({}));
    ProbeTool tool(handler.data(), FlashTool::Uart, true, true, {"COM3", "COM4"}, "115200");

    wztest::MessageCatcher catcher;
    QVERIFY(tool.run());
    QVERIFY(tool.isRunning());
    // Waits until COM3 has been counted off, leaving one port.
    QTRY_COMPARE(tool.portsLeft(), quint16(1));
    QVERIFY(tool.isRunning());
    // While a port still runs, the run reports no success and no closing message yet.
    QVERIFY(!tool.runSucceeded());
    QVERIFY(!catcher.messages().contains(closing));

    // Releasing COM4 lets the run end; the closing message then appears exactly once, as the last
    // message.
    scripts->setControl("COM4", "release");
    QVERIFY(wztest::waitWhileRunning(tool));
    QVERIFY(tool.runSucceeded());
    QCOMPARE(catcher.messages().count(closing), 1);
    QCOMPARE(catcher.messages().last(), QString(closing));
}

void tst_uartrunner::twoPortsEndingTogether()
{
    for (const QString port : {"COM3", "COM4"}) {
        // Both scripts are held, each with its own output, so the two ports' messages can be told
        // apart.
        scripts->setControl(port, "hold");
        scripts->setControl(port, "out", "done " + port.toUtf8());
    }
    QVERIFY(load({"APP"}));
    FlashTool tool(handler.data(), FlashTool::Uart, true, true, {"COM3", "COM4"}, "115200");

    wztest::MessageCatcher catcher;
    QVERIFY(tool.run());
    // Both scripts must have started before the releases, so their ends fall close together.
    QTRY_COMPARE(scripts->calls().size(), 2);
    scripts->setControl("COM3", "release");
    scripts->setControl("COM4", "release");
    QVERIFY(wztest::waitWhileRunning(tool));

    // Each port counted off once, whichever ended first; one closing message.
    QCOMPARE(portBlocks(catcher.messages()),
             (QList<QStringList>{{"\n", "done COM3"}, {"\n", "done COM4"}}));
    QVERIFY(tool.runSucceeded());
}

void tst_uartrunner::failingPortFailsTheRun()
{
    scripts->setControl("COM3", "out", "ok");
    scripts->setControl("COM4", "out", "no answer from the board");
    // COM4 exits with 3 while COM3 succeeds, which must fail the run as a whole.
    scripts->setControl("COM4", "exit", "3");
    QVERIFY(load({"BOOT"}));
    FlashTool tool(handler.data(), FlashTool::Uart, true, true, {"COM3", "COM4"}, "115200");

    wztest::MessageCatcher catcher;
    QVERIFY(tool.run());
    QVERIFY(wztest::waitWhileRunning(tool));
    // Sorted, COM4's block comes first, since n sorts before o.
    QCOMPARE(portBlocks(catcher.messages()),
             (QList<QStringList>{{"\n", "no answer from the board"}, {"\n", "ok"}}));
    QVERIFY(!tool.runSucceeded());
    // The failing port does not stop the other: both scripts were called.
    QCOMPARE(scripts->calls().size(), 2);
}

void tst_uartrunner::portsThatCannotStart()
{
    // The version check still finds python; the port starts no longer do.
    scripts->useVanishingPython(true);
    QVERIFY(load({"BOOT"}));
    FlashTool tool(handler.data(), FlashTool::Uart, true, true, {"COM3", "COM4"}, "115200");

    wztest::MessageCatcher catcher;
    QVERIFY(tool.run());
    QVERIFY(wztest::waitWhileRunning(tool));
    // The reason text comes from wztest::pythonStartFailure; it must be non-empty so the
    // comparison does not pass on the bare prefix.
    const QString reason = wztest::pythonStartFailure(scripts->scriptsDir());
    QVERIFY(!reason.isEmpty());
    // Each port that cannot start still yields its pair of messages, and the run still ends on its
    // own.
    QCOMPARE(portBlocks(catcher.messages()),
             (QList<QStringList>{{"\n", "Failed to start flashing on port COM3: " + reason},
                                 {"\n", "Failed to start flashing on port COM4: " + reason}}));
    QVERIFY(!tool.isRunning());
    QVERIFY(!tool.runSucceeded());
    // No script ever ran.
    QVERIFY(scripts->calls().isEmpty());
}

void tst_uartrunner::moreThanEightyPorts()
{
    QStringList ports;
    // 81 ports, COM1 to COM81: one more than the 80 progress units.
    for (int i = 0; i < 81; ++i)
        ports << QString("COM%1").arg(i + 1);
    QVERIFY(load({}));
    ProbeTool tool(handler.data(), FlashTool::Uart, true, true, ports, "115200");

    wztest::MessageCatcher catcher;
    QVERIFY(tool.run());
    // 80 / 81 truncates to 0.
    QCOMPARE(tool.step(), quint16(0));
    QVERIFY(wztest::waitWhileRunning(tool));
    QVERIFY(tool.runSucceeded());
    QCOMPARE(scripts->calls().size(), 81);
    QCOMPARE(catcher.messages().count(closing), 1);
    // One start, two messages per port and one closing: 1 + 162 + 1 = 164.
    QCOMPARE(catcher.messages().size(), 1 + 2 * 81 + 1);
}

void tst_uartrunner::abortKillsEveryPort()
{
    // Both scripts hold, so abort meets two running ports.
    scripts->setControl("COM3", "hold");
    scripts->setControl("COM4", "hold");
    QVERIFY(load({"BOOT"}));
    ProbeTool tool(handler.data(), FlashTool::Uart, true, true, {"COM3", "COM4"}, "115200");

    wztest::MessageCatcher catcher;
    QVERIFY(tool.run());
    // Waits for both calls, so both processes run when abort comes.
    QTRY_COMPARE(scripts->calls().size(), 2);
    tool.abort();
    // abort has emptied the process list by the time it returns, before the processes have ended.
    QVERIFY(tool.listed().isEmpty());
    // The killed ports end through the finished handler like any other, each named as stopped
    // by the abort, not as a crash of its script.
    QVERIFY(wztest::waitWhileRunning(tool));
    // Suffix that each killed port's message carries after the port name.
    const QString killed = ": stopped by the user's abort.";
    QCOMPARE(portBlocks(catcher.messages()),
             (QList<QStringList>{{"\n", "COM3" + killed}, {"\n", "COM4" + killed}}));
    QVERIFY(!tool.runSucceeded());
}

// The window's "Yes" and a signal to the command line both abort: what each port's script has
// started goes with it.
void tst_uartrunner::abortKillsWhatTheScriptsStarted()
{
    // Replaces the fake script: it reads its port from --port=, starts a sleep child, writes the
    // child's pid to <port>.child under WZ_FAKE_DIR and sleeps itself, so abort must reach a
    // process the script started.
    scripts->writeFile("uartFlash.py", R"PY(import os, subprocess, sys, time
port = [a for a in sys.argv if a.startswith("--port=")][0][len("--port="):]
child = subprocess.Popen(["sleep", "600"])
with open(os.path.join(os.environ["WZ_FAKE_DIR"], port + ".child"), "w") as f:
    f.write(str(child.pid))
time.sleep(600)
)PY");
    QVERIFY(load({"BOOT"}));
    FlashTool tool(handler.data(), FlashTool::Uart, true, true, {"COM3", "COM4"}, "115200");
    // The folder the script writes pid files to, read from the same environment variable the
    // script uses.
    const QString control = QString::fromLocal8Bit(qgetenv("WZ_FAKE_DIR"));

    wztest::MessageCatcher catcher;
    QVERIFY(tool.run());
    QList<qint64> children;
    for (const QString &port : QStringList{"COM3", "COM4"}) {
        const QString pidFile = control + "/" + port + ".child";
        // Each pid file is polled for up to 10 seconds, since python and its child must start
        // first.
        QTRY_VERIFY_WITH_TIMEOUT(!wztest::readFile(pidFile).isEmpty(), 10000);
        children << wztest::readFile(pidFile).toLongLong();
    }
    // Abort comes only after both children exist.
    tool.abort();
    QVERIFY(wztest::waitWhileRunning(tool));
    bool allEnded = true;
    // A child still alive is killed here before the verdict, so a failing test leaves no sleep
    // process behind.
    for (qint64 child : qAsConst(children)) {
        if (!wztest::processEnds(child)) {
            allEnded = false;
            ::kill(pid_t(child), SIGKILL);
        }
    }
    QVERIFY(allEnded);
}

void tst_uartrunner::processList()
{
    // The process list is exercised alone; no run is started.
    ProbeTool tool(handler.data(), FlashTool::Uart, true, true, {"COM3"}, "115200");
    QProcess first;
    QProcess second;
    QProcess other;
    tool.addProcess(&first);
    tool.addProcess(&second);
    // Adding the same process twice lists it twice.
    tool.addProcess(&first);
    // Removing a process that is not listed changes nothing.
    tool.removeProcess(&other);
    QCOMPARE(tool.listed(), (QVector<QProcess *>{&first, &second, &first}));
    // Only the first occurrence is removed: {first, second, first} becomes {second, first}.
    tool.removeProcess(&first);
    QCOMPARE(tool.listed(), (QVector<QProcess *>{&second, &first}));
    tool.removeProcess(&first);
    tool.removeProcess(&second);
    QVERIFY(tool.listed().isEmpty());

    // With nothing listed, abort does not even deliver events.
    bool delivered = false;
    // A queued call that only a pass of the event loop can deliver.
    QMetaObject::invokeMethod(
            this, [&delivered] { delivered = true; }, Qt::QueuedConnection);
    tool.abort();
    // Still undelivered after abort, so abort processed no events.
    QVERIFY(!delivered);
    QCoreApplication::processEvents();
    // processEvents delivers it, showing the call was pending all along.
    QVERIFY(delivered);
}

void tst_uartrunner::refusedRuns_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("no scripts folder")
            << "no scripts" << QStringList{"scripts directory not found"};
    // A plain file where the scripts folder should be counts as no folder.
    QTest::newRow("scripts is a plain file")
            << "scripts file" << QStringList{"scripts directory not found"};
    QTest::newRow("no uartFlash.py")
            << "no script"
            << QStringList{"the flashing script '" + QCoreApplication::applicationDirPath() +
                           "/scripts/uartFlash.py' is missing"};
    QTest::newRow("no python")
            << "no python"
            << QStringList{"Not found python in the path. Please install Python 3.4.0 and "
                           "pyserial module"};
    // Only this refusal follows the start message: the script checks passed, and the missing
    // PIT.bin is found later.
    QTest::newRow("no partition table")
            << "no pit" << QStringList{started, "Can't find 'PIT.bin'. Flashing failed."};
}

void tst_uartrunner::refusedRuns()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, messages);

    // A subfolder and a stale log in logs, which the run must remove although it is refused.
    QVERIFY(QDir().mkpath(logsDir() + "/old"));
    QVERIFY(QFile(logsDir() + "/dbgCOM3.log").open(QIODevice::WriteOnly));
    // Skipping load leaves no partition table, hence no PIT.bin.
    if (setup != "no pit")
        QVERIFY(load({"BOOT"}));
    if (setup == "no scripts" || setup == "scripts file")
        QVERIFY(QDir(scripts->scriptsDir()).removeRecursively());
    if (setup == "scripts file")
        QVERIFY(QFile(scripts->scriptsDir()).open(QIODevice::WriteOnly));
    if (setup == "no script")
        QVERIFY(QFile::remove(scripts->scriptsDir() + "/uartFlash.py"));
    if (setup == "no python")
        scripts->useNoPython();
    ProbeTool tool(handler.data(), FlashTool::Uart, true, true, {"COM3"}, "115200");
    QSignalSpy ended(&tool, &WzTool::runEnded);

    wztest::MessageCatcher catcher;
    // run returns false for every refused setup.
    QVERIFY(!tool.run());
    QCOMPARE(catcher.messages(), messages);
    // A front end that waits for the end of the run stops at once.
    QCOMPARE(ended.count(), 1);
    QVERIFY(!tool.isRunning());
    // No port counts as running after a refusal.
    QCOMPARE(tool.portsLeft(), quint16(0));
    QVERIFY(!tool.runSucceeded());
    QVERIFY(scripts->calls().isEmpty());
    // The logs folder is emptied even for a refused run.
    QVERIFY(QFileInfo(logsDir()).isDir());
    // Hidden entries count too, and the folder itself must still exist.
    QVERIFY(QDir(logsDir()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

void tst_uartrunner::outputTail_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces"); // appended one after the other
    QTest::addColumn<QString>("text"); // with a limit of 8 bytes
    // Header put in front when bytes were dropped: %1 is the dropped count, and COM3 is the port
    // name given to text().
    const QString cut = "COM3: the first %1 bytes of the script's output are left out here.\n";
    QTest::newRow("nothing") << QList<QByteArray>() << QString();
    QTest::newRow("up to the limit") << QList<QByteArray>{"1234", "5678"} << "12345678";
    // Nine bytes against a limit of 8: the first byte goes and the last 8 stay.
    QTest::newRow("one byte over") << QList<QByteArray>{"123456789"} << cut.arg(1) + "23456789";
    // Far past the limit, in many pieces: the count covers what was dropped on the way.
    QTest::newRow("many pieces") << QVector<QByteArray>(10, "abcdefg").toList()
                                 << cut.arg(62) + "gabcdefg";
    // The NUL in the second piece ends reading, so ef and gh are ignored; only 4 bytes are kept
    // and nothing is cut.
    QTest::newRow("NUL ends what is kept")
            << QList<QByteArray>{"ab", QByteArray("cd\0ef", 5), "gh"} << "abcd";
    // 0123456789 keeps 23456789 with 2 dropped; ab pushes 2 more out, 4 in all, keeping 456789ab;
    // the NUL then stops reading, so cdefgh is ignored.
    QTest::newRow("NUL after a cut")
            << QList<QByteArray>{"0123456789", QByteArray("ab\0", 3), "cdefgh"}
            << cut.arg(4) + "456789ab";
}

// A script's output is kept up to a bounded end, read as it comes, and shown up to its first NUL.
void tst_uartrunner::outputTail()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QString, text);
    // A limit of 8 bytes, matching the data rows.
    OutputTail tail(8);
    for (const QByteArray &piece : pieces)
        tail.append(piece);
    QCOMPARE(tail.text("COM3"), text);
}

QTEST_GUILESS_MAIN(tst_uartrunner)
#include "tst_uartrunner.moc"
