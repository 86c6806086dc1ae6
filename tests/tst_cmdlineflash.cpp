#include "fakescripts.h"
#include "fifowatch.h"
#include "testsupport.h"

#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <numeric>
#include <signal.h>
#include <sys/mount.h>
#include <utime.h>

// Flashing runs of the command line, black-box: a copy of the program with fake flashing
// scripts in its scripts folder that record every call and end as the case tells them.
class tst_cmdlineflash : public QObject
{
    Q_OBJECT
private slots:
    void uartRuns_data();
    void uartRuns();
    void portsThatCannotStart();
    void logsEmptiedAtEveryRun_data();
    void logsEmptiedAtEveryRun();
    void jlinkRuns_data();
    void jlinkRuns();
    void jlinkRefusalsBeforeTheQuery_data();
    void jlinkRefusalsBeforeTheQuery();
    void jlinkFilesNotRegular_data();
    void jlinkFilesNotRegular();
    void logsLinkReplaced_data();
    void logsLinkReplaced();
    void signalEndsTheRun_data();
    void signalEndsTheRun();
    void signalDuringPythonCheck_data();
    void signalDuringPythonCheck();
    void signalEndsAJLinkFlashRun();
    void signalEndsWhatTheScriptStarted();
    void unansweringProbeIsTold();
    void fileSizeLimitIsAWriteError();
    void closedOutputKeepsTheRun_data();
    void closedOutputKeepsTheRun();
    void readOnlySourceFlashedTwice();
    void secondRunRefused();
    void staleLockTakenOver();
    void skippedImageFailsTheRun_data();
    void skippedImageFailsTheRun();
    void lockWithoutOwner_data();
    void lockWithoutOwner();
    void lockCannotBeMade_data();
    void lockCannotBeMade();
    void closedStandardStreams();
};

namespace {

// How long a case waits for a step of the program or its stand-ins: far longer than any step
// takes, so that a machine under load does not fail a case that would pass.
const int waitLimitMs = 30000;

using namespace wztest::consoleLines;

const QByteArray pitXml("<?xml version=\"1.0\"?>\n"
                        "<PIT>\n"
                        "  <FILE tag=\"BOOT\" size=\"0x100\" offset=\"0x20000\"/>\n"
                        "  <FILE tag=\"APP\" size=\"0x1000\" offset=\"0x3C000\"/>\n"
                        "  <FILE tag=\"DATA\" size=\"0x800\" offset=\"0x4A000\"/>\n"
                        "</PIT>\n");

QByteArray pattern(int length, int seed)
{
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i)
        bytes[i] = char((i * 7 + seed * 31) & 0xff);
    return bytes;
}

const QStringList uartBoot{
        "--uart", "--port", "COM3", "--baud", "115200", "--files", "PIT=pit.xml,BOOT=boot.bin"};

// A sandboxed copy of the program with fake scripts, the inputs every case names (the program runs
// in the sandbox root, so relative names are relative to it), and a control folder for the fakes.
class Bench
{
public:
    Bench()
    {
        if (!sandbox.isValid())
            return;
        root = QDir(sandbox.root()).canonicalPath();
        bin = QDir(sandbox.binDir()).canonicalPath();
        control = sandbox.root() + "/control";
        env = sandbox.environment();
        env.insert("WZ_FAKE_DIR", control);
        valid = QDir().mkpath(control) &&
                !sandbox.writeFile("bin/scripts/uartFlash.py", wztest::fakeUartScript())
                         .isEmpty() &&
                !sandbox.writeFile("bin/scripts/jlinkFlash.py", wztest::fakeJLinkScript())
                         .isEmpty() &&
                !sandbox.writeFile("pit.xml", pitXml).isEmpty() &&
                !sandbox.writeFile("boot.bin", pattern(0xAB, 1)).isEmpty() &&
                !sandbox.writeFile("images/app.bin", pattern(0xF00, 2)).isEmpty() &&
                !sandbox.writeFile("data.bin", pattern(0x7FF, 3)).isEmpty();
    }

    bool isValid() const { return valid; }

    void setControl(const QString &who, const QString &what, const QByteArray &content = {}) const
    {
        wztest::writeBytes(wztest::controlFilePath(control, who, what), content);
    }

    QVector<wztest::ScriptCall> calls() const { return wztest::recordedCalls(control); }

    wztest::RunResult run(const QStringList &arguments) const
    {
        return sandbox.run(arguments, env);
    }

    // Starts the program without waiting for it; the caller waits and deletes.
    QProcess *start(const QStringList &arguments) const
    {
        QProcess *process = new QProcess();
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(sandbox.root());
        process->start(sandbox.executable(), arguments);
        process->closeWriteChannel();
        return process;
    }

    // A UART run on COM3 whose script holds until released; call is its script's call once it
    // has begun.
    std::unique_ptr<QProcess> startHeld(wztest::ScriptCall &call) const
    {
        setControl("COM3", "hold");
        std::unique_ptr<QProcess> process(start(uartBoot));
        call = waitForCall("COM3");
        return process;
    }

    // The first recorded call of the script for who (a port or a tag), waited for; a call with
    // pid 0 after waitLimitMs.
    wztest::ScriptCall waitForCall(const QString &who) const
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < waitLimitMs) {
            for (const wztest::ScriptCall &call : calls()) {
                if (call.argv.contains("--port=" + who) || call.argv.value(5) == who)
                    return call;
            }
            QThread::msleep(10);
        }
        return wztest::ScriptCall();
    }

    // The J-Link software as the program finds it: settings naming a folder with a JLinkExe.
    QString installJLink() const
    {
        const QString folder = sandbox.root() + "/jlink";
        sandbox.writeFile("jlink/JLinkExe", "");
        sandbox.writeFile("config/SEGGER/J-Link.ini",
                          "InstallPath=/unused\n[V780]\nInstallPath=" + folder.toUtf8() + "\n");
        return folder + "/";
    }

    wztest::Sandbox sandbox;
    QString root; // canonical, as the program's own folder names are
    QString bin;
    QString control;
    QProcessEnvironment env;

private:
    bool valid = false;
};

// Whether the bytes are head, then the blocks in some order, then tail: parallel ports end in
// any order.
bool inSomeOrder(const QByteArray &actual, const QByteArray &head, const QList<QByteArray> &blocks,
                 const QByteArray &tail)
{
    QVector<int> order(blocks.size());
    std::iota(order.begin(), order.end(), 0);
    do {
        QByteArray expected = head;
        for (int i : order)
            expected += blocks.at(i);
        if (actual == expected + tail)
            return true;
    } while (std::next_permutation(order.begin(), order.end()));
    return false;
}

// Standard output of a UART run: the line after the console attachment, then the wait's dots.
bool uartDots(const QByteArray &out)
{
    const QRegularExpression dots("\\A\\n\\.*\\z");
    return dots.match(QString::fromLatin1(out)).hasMatch();
}

QString hexText(qint64 value)
{
    return "0x" + QString::number(value, 16).toUpper();
}

QString portOf(const wztest::ScriptCall &call)
{
    for (const QString &argument : call.argv) {
        if (argument.startsWith("--port="))
            return argument.mid(7);
    }
    return QString();
}

// The processes whose parent is pid, from the process table.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 candidate = entry.toLongLong(&number);
        if (!number)
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const QByteArray stat = wztest::readFile("/proc/" + entry + "/stat");
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == pid)
            children << candidate;
    }
    return children;
}

// Waits up to waitLimitMs for a child of pid; 0 when none came.
qint64 waitForChild(qint64 pid)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < waitLimitMs) {
        const QList<qint64> children = childrenOf(pid);
        if (!children.isEmpty())
            return children.first();
        QThread::msleep(10);
    }
    return 0;
}

// Waits up to waitLimitMs for a process below pid whose command line holds the word; 0 when
// none came.
qint64 waitForDescendant(qint64 pid, const QByteArray &word)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < waitLimitMs) {
        QList<qint64> below = childrenOf(pid);
        for (int i = 0; i < below.size(); ++i) {
            const qint64 candidate = below.at(i);
            if (wztest::readFile("/proc/" + QString::number(candidate) + "/cmdline").contains(word))
                return candidate;
            below += childrenOf(candidate);
        }
        QThread::msleep(10);
    }
    return 0;
}

// Waits up to waitLimitMs until the process sleeps in the kernel (as the stand-in Commander
// does once it has written its first lines and hangs); false when it did not.
bool waitUntilAsleep(qint64 pid)
{
    const QString wchan = "/proc/" + QString::number(pid) + "/wchan";
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < waitLimitMs) {
        if (wztest::readFile(wchan).contains("nanosleep"))
            return true;
        QThread::msleep(10);
    }
    return false;
}

// A tmpfs just large enough for a copy of the program folder, mounted at folder() for as long as
// it lives; fill() then leaves no byte free.
class TmpfsMount
{
public:
    TmpfsMount(const QString &mountPoint, const QString &programFolder) : point(mountPoint)
    {
        const qint64 program = QFileInfo(programFolder + "/WZFlashTool").size();
        const QByteArray options = "size=" + QByteArray::number(program + (4 << 20));
        mounted = QDir().mkpath(point) &&
                ::mount("tmpfs", QFile::encodeName(point).constData(), "tmpfs", 0,
                        options.constData()) == 0;
        copied = mounted && QFile::copy(programFolder + "/WZFlashTool", folder() + "/WZFlashTool");
    }
    ~TmpfsMount()
    {
        if (mounted)
            ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
    }

    bool isMounted() const { return mounted; }
    QString folder() const { return point; }

    bool fill() const
    {
        if (!copied)
            return false;
        QFile filler(point + "/filler");
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(64 * 1024, 'f');
        while (filler.write(block) == block.size() && filler.flush()) { }
        // The last bytes go one at a time, until not one more fits.
        filler.close();
        if (!filler.open(QIODevice::Append))
            return false;
        while (filler.write("f", 1) == 1 && filler.flush()) { }
        return true;
    }

private:
    QString point;
    bool mounted = false;
    bool copied = false;
};

// The shipped scripts with the simulated Commander as the J-Link software, and the inputs of a
// J-Link run of BOOT.
bool withSimulatedJLink(const wztest::Sandbox &sandbox)
{
    return sandbox.isValid() && !sandbox.writeFile("pit.xml", pitXml).isEmpty() &&
            !sandbox.writeFile("boot.bin", pattern(0xAB, 1)).isEmpty() &&
            !sandbox.writeFile("config/SEGGER/J-Link.ini",
                               "InstallPath=/unused\n[V780]\nInstallPath=" WZ_SOURCE_DIR
                               "/tools/sim\n")
                     .isEmpty();
}

// Sends the request to the run, whose script runs: true when the run ends by itself with the
// status of a failed run and its script ends with it (a script left running is killed).
bool stoppedWithItsScript(QProcess &run, qint64 scriptPid, int signalNumber)
{
    ::kill(pid_t(run.processId()), signalNumber);
    const bool ended = wztest::finishOrKill(run);
    const bool scriptEnded = wztest::processEnds(scriptPid);
    if (!scriptEnded)
        ::kill(pid_t(scriptPid), SIGKILL);
    return ended && scriptEnded && run.exitStatus() == QProcess::NormalExit &&
            run.exitCode() == 255;
}

} // namespace

void tst_cmdlineflash::uartRuns_data()
{
    QTest::addColumn<QString>("portOption");
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QString>("files");
    QTest::addColumn<QStringList>("copies"); // after PIT.bin, in the order expected
    // per port: ok, fail, kill, stderr, nul, silent fail or silent kill
    QTest::addColumn<QStringList>("endings");
    QTest::addColumn<int>("expectedExit");

    const QString all = "PIT=pit.xml,BOOT=boot.bin,APP=images/app.bin,DATA=data.bin";
    const QStringList allCopies{"APP", "BOOT", "DATA"};
    const QStringList two{"COM3", "COM4"};

    QTest::newRow("two ports flashed")
            << "COM3,COM4" << two << all << allCopies << QStringList{"ok", "ok"} << 0;
    QTest::newRow("one port fails")
            << "COM3,COM4" << two << all << allCopies << QStringList{"ok", "fail"} << 255;
    QTest::newRow("every port fails")
            << "COM3,COM4" << two << all << allCopies << QStringList{"fail", "fail"} << 255;
    QTest::newRow("a port's script is killed")
            << "COM3,COM4" << two << all << allCopies << QStringList{"kill", "ok"} << 255;
    QTest::newRow("exit code and nothing printed")
            << "COM3,COM4" << two << all << allCopies << QStringList{"silent fail", "ok"} << 255;
    QTest::newRow("killed and nothing printed")
            << "COM3,COM4" << two << all << allCopies << QStringList{"ok", "silent kill"} << 255;
    QTest::newRow("output only on standard error")
            << "COM3" << QStringList{"COM3"} << all << allCopies << QStringList{"stderr"} << 0;
    QTest::newRow("output up to a NUL byte")
            << "COM3" << QStringList{"COM3"} << all << allCopies << QStringList{"nul"} << 0;
    QTest::newRow("partition table alone, names as one argument each")
            << " my port ,/dev/tty\"S1\",COM\\5" << QStringList{"my port", "/dev/ttyS1", "COM\\5"}
            << "PIT=pit.xml" << QStringList() << QStringList{"ok", "ok", "fail"} << 255;
}

void tst_cmdlineflash::uartRuns()
{
    QFETCH(QString, portOption);
    QFETCH(QStringList, ports);
    QFETCH(QString, files);
    QFETCH(QStringList, copies);
    QFETCH(QStringList, endings);
    QFETCH(int, expectedExit);

    Bench bench;
    QVERIFY(bench.isValid());
    QList<QByteArray> blocks;
    for (int i = 0; i < ports.size(); ++i) {
        const QString &port = ports.at(i);
        const QString &ending = endings.at(i);
        QByteArray shown = port.toUtf8() + (ending == "fail" ? " refused\n" : " flashed\n");
        if (ending == "silent fail") {
            // Only what goes to standard error, which is not shown.
            bench.setControl(port, "err", shown);
            bench.setControl(port, "exit", "3");
            shown = port.toUtf8() +
                    ": the flashing script ended with exit code 3 and printed "
                    "nothing.";
        } else if (ending == "silent kill") {
            bench.setControl(port, "kill");
            shown = port.toUtf8() +
                    ": the flashing script was ended by signal 9 (SIGKILL) and "
                    "printed nothing.";
        } else if (ending == "stderr") {
            bench.setControl(port, "err", shown);
            shown.clear();
        } else if (ending == "nul") {
            bench.setControl(port, "out", shown + QByteArray(1, '\0') + "not shown\n");
        } else {
            bench.setControl(port, "out", shown);
        }
        if (ending == "fail")
            bench.setControl(port, "exit", "3");
        if (ending == "kill")
            bench.setControl(port, "kill");
        // Each ended port: a line-feed message, then its output, one message each.
        blocks << "\n\n" + shown + "\n";
    }

    const wztest::RunResult result =
            bench.run({"--uart", "--port", portOption, "--baud", "115200", "--files", files});
    QCOMPARE(result.crashed, false);
    QVERIFY2(inSomeOrder(result.err, pitDone + uartStarted, blocks,
                         closing + (expectedExit ? failed : QByteArray())),
             result.err.constData());
    QCOMPARE(result.exitCode, expectedExit);
    QVERIFY2(uartDots(result.out), result.out.constData());

    const QString work = bench.bin + "/workFiles/";
    QStringList fileArguments{"--files", work + "PIT.bin"};
    for (const QString &tag : copies)
        fileArguments << work + tag;
    const QVector<wztest::ScriptCall> calls = bench.calls();
    QCOMPARE(calls.size(), ports.size());
    for (const QString &port : ports) {
        const auto call = std::find_if(calls.cbegin(), calls.cend(),
                                       [&port](const auto &c) { return portOf(c) == port; });
        QVERIFY2(call != calls.cend(), qPrintable(port));
        QCOMPARE(call->argv,
                 QStringList({"uartFlash.py", "--flash", "--port=" + port, "--baud=115200",
                              "--verify"}) +
                         fileArguments);
        QCOMPARE(call->cwd, bench.bin + "/scripts");
    }
    // The copies hold the images the user named.
    const QMap<QString, QString> sources{
            {"APP", "images/app.bin"}, {"BOOT", "boot.bin"}, {"DATA", "data.bin"}};
    for (const QString &tag : copies)
        QCOMPARE(wztest::readFile(work + tag),
                 wztest::readFile(bench.root + "/" + sources.value(tag)));
}

void tst_cmdlineflash::portsThatCannotStart()
{
    Bench bench;
    QVERIFY(bench.isValid());
    // A python that answers its version and is gone when the ports are started.
    const QString pythonDir = bench.sandbox.root() + "/vanishing";
    const QString python =
            bench.sandbox.writeFile("vanishing/python", wztest::vanishingPythonScript());
    QVERIFY(QFile::setPermissions(python, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    bench.env.insert("PATH", pythonDir);
    bench.env.insert("WZ_VANISH_AFTER_VERSION", "1");

    const wztest::RunResult result = bench.run({"--uart", "--port", "COM3,COM4", "--baud", "115200",
                                                "--files", "PIT=pit.xml,BOOT=boot.bin"});
    QVERIFY(!QFile::exists(python));

    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", pythonDir.toUtf8());
    const QByteArray reason = wztest::pythonStartFailure(bench.bin + "/scripts").toUtf8();
    qputenv("PATH", savedPath);

    QCOMPARE(result.crashed, false);
    const QList<QByteArray> blocks{"\n\nFailed to start flashing on port COM3: " + reason + "\n",
                                   "\n\nFailed to start flashing on port COM4: " + reason + "\n"};
    QVERIFY2(inSomeOrder(result.err, pitDone + uartStarted, blocks, closing + failed),
             result.err.constData());
    QCOMPARE(result.exitCode, 255);
    QVERIFY2(uartDots(result.out), result.out.constData());
    QCOMPARE(bench.calls().size(), 0);
}

void tst_cmdlineflash::logsEmptiedAtEveryRun_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("setup"); // what the case takes away before the run
    QTest::addColumn<int>("expectedExit");
    QTest::addColumn<QStringList>("logsLeft");

    const QStringList uart{
            "--uart", "--port", "COM3", "--baud", "115200", "--files", "PIT=pit.xml,BOOT=boot.bin"};
    const QStringList jlink{"--jlink", "--files", "PIT=pit.xml,BOOT=boot.bin"};
    QTest::newRow("uart run") << uart << "" << 0 << QStringList();
    // Refused before the run starts, so nothing of the folder is touched.
    QTest::newRow("uart run refused before it starts: no uartFlash.py")
            << uart << "script" << 255 << QStringList({"dbgCOM3.log", "older"});
    QTest::newRow("uart run refused: no python") << uart << "python" << 255 << QStringList();
    QTest::newRow("jlink run") << jlink << "" << 0 << QStringList();
    QTest::newRow("jlink run refused: no J-Link software")
            << jlink << "jlink" << 255 << QStringList();
}

void tst_cmdlineflash::logsEmptiedAtEveryRun()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, setup);
    QFETCH(int, expectedExit);
    QFETCH(QStringList, logsLeft);

    Bench bench;
    QVERIFY(bench.isValid());
    QVERIFY(!bench.sandbox.writeFile("bin/logs/dbgCOM3.log", "old run").isEmpty());
    QVERIFY(!bench.sandbox.writeFile("bin/logs/older/dbgCOM1.log", "older run").isEmpty());
    if (setup != "jlink")
        bench.installJLink();
    QVERIFY(!bench.sandbox.writeFile("bin/workFiles/vendoriD.txt", "0x575A18\n").isEmpty());
    if (setup == "script")
        QVERIFY(QFile::remove(bench.sandbox.scriptsDir() + "/uartFlash.py"));
    if (setup == "python") {
        QVERIFY(QDir().mkpath(bench.sandbox.root() + "/nopython"));
        bench.env.insert("PATH", bench.sandbox.root() + "/nopython");
    }

    const wztest::RunResult result = bench.run(arguments);
    QCOMPARE(result.crashed, false);
    QCOMPARE(result.exitCode, expectedExit);
    QVERIFY(result.err.endsWith(expectedExit ? failed : QByteArray("\n")));
    const QDir logs(bench.sandbox.logsDir());
    QVERIFY(logs.exists());
    QCOMPARE(logs.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), logsLeft);
}

void tst_cmdlineflash::jlinkRuns_data()
{
    QTest::addColumn<QString>("files");
    QTest::addColumn<QByteArray>("vendorId"); // the content of vendoriD.txt
    QTest::addColumn<QString>("failing"); // the run whose script ends with exit code 1
    QTest::addColumn<QStringList>("runs"); // the script runs expected, in order
    QTest::addColumn<QByteArray>("expectedTail"); // standard error after the script outputs
    QTest::addColumn<int>("expectedExit");

    // An absolute path passes as given; the relative ones are made absolute.
    const QString all = "PIT=pit.xml,BOOT=boot.bin,APP=images/app.bin,DATA=@ROOT@/data.bin";
    const QByteArray known("0x575a18\n");
    const QByteArray flashFailed = "Flashing failed...\n" + failed;
    const QStringList allRuns{"query", "PIT", "APP", "BOOT", "DATA"};

    QTest::newRow("every image flashed")
            << all << known << "" << allRuns << QByteArray("Binary images successfully flashed.\n")
            << 0;
    QTest::newRow("partition table alone")
            << "PIT=pit.xml" << known << "" << QStringList{"query", "PIT"}
            << QByteArray("Binary images successfully flashed.\n") << 0;
    QTest::newRow("PIT.bin fails")
            << all << known << "PIT" << QStringList{"query", "PIT"} << flashFailed << 255;
    QTest::newRow("an image fails, later ones are not run")
            << all << known << "BOOT" << QStringList{"query", "PIT", "APP", "BOOT"} << flashFailed
            << 255;
    QTest::newRow("vendor-ID query fails")
            << all << known << "query" << QStringList{"query"}
            << "Unable to read Vendor ID from flash\n" + failed << 255;
    QTest::newRow("vendor ID unknown")
            << all << QByteArray("0x575A18 \n") << "" << QStringList{"query"}
            << "Error: Found incompatible device for flashing. The Vendor ID is not known to the "
               "tool.\n" +
                    failed
            << 255;
}

void tst_cmdlineflash::jlinkRuns()
{
    QFETCH(QString, files);
    QFETCH(QByteArray, vendorId);
    QFETCH(QString, failing);
    QFETCH(QStringList, runs);
    QFETCH(QByteArray, expectedTail);
    QFETCH(int, expectedExit);

    Bench bench;
    QVERIFY(bench.isValid());
    const QString jlinkDir = bench.installJLink();
    // The program never removes the ID that an earlier query left; the fake query writes none.
    QVERIFY(!bench.sandbox.writeFile("bin/workFiles/vendoriD.txt", vendorId).isEmpty());
    files.replace("@ROOT@", bench.sandbox.root());

    QByteArray shown;
    for (const QString &run : runs) {
        const QByteArray output = run.toUtf8() + (run == failing ? " refused\n" : " written\n");
        bench.setControl(run, "out", output);
        if (run == failing)
            bench.setControl(run, "exit", "1");
        // The query's output is never shown.
        if (run != "query")
            shown += output + "\n";
    }

    const wztest::RunResult result = bench.run({"--jlink", "--files", files});
    QCOMPARE(result.crashed, false);
    QByteArray expectedErr = pitDone;
    if (runs.contains("PIT"))
        expectedErr += jlinkStarted;
    QCOMPARE(result.err, expectedErr + shown + expectedTail);
    QCOMPARE(result.exitCode, expectedExit);
    QCOMPARE(result.out, QByteArray("\n"));

    const QString pitBin = bench.bin + "/workFiles/PIT.bin";
    const QMap<QString, QStringList> expected{
            {"query", {"VendorId", "0", "0", jlinkDir, "0", "0"}},
            {"PIT",
             {pitBin, hexText(QFileInfo(pitBin).size()), "0x1E000", jlinkDir, "PIT", "TRUE"}},
            {"APP", {bench.root + "/images/app.bin", "0xF00", "0x3C000", jlinkDir, "APP", "TRUE"}},
            {"BOOT", {bench.root + "/boot.bin", "0xAB", "0x20000", jlinkDir, "BOOT", "TRUE"}},
            {"DATA",
             {bench.sandbox.root() + "/data.bin", "0x7FF", "0x4A000", jlinkDir, "DATA", "TRUE"}},
    };
    const QVector<wztest::ScriptCall> calls = bench.calls();
    QCOMPARE(calls.size(), runs.size());
    for (int i = 0; i < runs.size(); ++i) {
        QCOMPARE(calls.at(i).argv, QStringList{"jlinkFlash.py"} + expected.value(runs.at(i)));
        QCOMPARE(calls.at(i).cwd, bench.bin + "/scripts");
    }
}

// An image that the Commander's command file cannot carry is refused before the vendor-ID query,
// so nothing is flashed, with the message that jlinkFlash.py gives for it.
void tst_cmdlineflash::jlinkRefusalsBeforeTheQuery_data()
{
    QTest::addColumn<QString>("image"); // below the sandbox root
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("message"); // @ROOT@ for the sandbox root

    const QByteArray cannotLoad("Error: the J-Link Commander cannot load a file whose path holds a "
                                "double quote or a line break: ");
    QTest::newRow("line break in a folder name") << "new\nline/boot.bin" << pattern(0x40, 5)
                                                 << cannotLoad + "'@ROOT@/new\\nline/boot.bin'";
    QTest::newRow("carriage return and quote in a folder name")
            << "it's\r/boot.bin" << pattern(0x40, 5) << cannotLoad + "\"@ROOT@/it's\\r/boot.bin\"";
    QTest::newRow("empty image") << "empty.bin" << QByteArray()
                                 << QByteArray("Error: image file is empty: @ROOT@/empty.bin");
}

void tst_cmdlineflash::jlinkRefusalsBeforeTheQuery()
{
    QFETCH(QString, image);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, message);
    Bench bench;
    QVERIFY(bench.isValid());
    bench.installJLink();
    QVERIFY(!bench.sandbox.writeFile("bin/workFiles/vendoriD.txt", "0x575A18\n").isEmpty());
    QVERIFY(wztest::writeFile(bench.root + "/" + image, content));

    const wztest::RunResult result =
            bench.run({"--jlink", "--files", "PIT=pit.xml,BOOT=" + bench.root + "/" + image});
    QCOMPARE(result.crashed, false);
    QCOMPARE(result.err,
             pitDone + message.replace("@ROOT@", bench.root.toUtf8()) + "\nFlashing failed...\n" +
                     failed);
    QCOMPARE(result.exitCode, 255);
    QCOMPARE(bench.calls().size(), 0);
}

// A logs folder that is a link is removed as a link and made again as a real folder: what the link
// pointed to stays as it was.
void tst_cmdlineflash::jlinkFilesNotRegular_data()
{
    QTest::addColumn<QString>("file"); // below the sandbox's root
    QTest::addColumn<QByteArray>("refusal"); // after "Unable to read the "
    QTest::addColumn<int>("calls");
    const QByteArray notRegular = "': it is not a regular file. ";
    const QByteArray replace = "Replace it with a regular file and start again.";
    QTest::newRow("J-Link.ini") << "config/SEGGER/J-Link.ini"
                                << "J-Link settings file '@PATH@" + notRegular + replace << 0;
    QTest::newRow("FlashID.xml") << "bin/scripts/FlashID.xml"
                                 << "Flash ID xml '@PATH@" + notRegular + replace << 1;
    QTest::newRow("vendoriD.txt") << "bin/workFiles/vendoriD.txt"
                                  << "vendor ID file '@PATH@" + notRegular +
                    "Remove it and start again."
                                  << 1;
}

// The files that a J-Link run finds by itself block it for ever as FIFOs: each is refused by
// name, unopened, and nothing is flashed.
void tst_cmdlineflash::jlinkFilesNotRegular()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, refusal);
    QFETCH(int, calls);
    Bench bench;
    QVERIFY(bench.isValid());
    bench.installJLink();
    QVERIFY(!bench.sandbox.writeFile("bin/workFiles/vendoriD.txt", "0x575A18\n").isEmpty());
    const QString path = bench.root + "/" + file;
    QVERIFY(QFile::remove(path));
    wztest::FifoWatch fifo(path);
    QVERIFY(fifo.isValid());

    const wztest::RunResult result = bench.run({"--jlink", "--files", "PIT=pit.xml,BOOT=boot.bin"});
    QVERIFY(!fifo.wasOpened());
    QCOMPARE(result.crashed, false);
    QCOMPARE(result.err,
             pitDone + "Unable to read the " + refusal.replace("@PATH@", path.toUtf8()) + "\n" +
                     failed);
    QCOMPARE(result.exitCode, 255);
    QCOMPARE(bench.calls().size(), calls);
}

void tst_cmdlineflash::logsLinkReplaced_data()
{
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("link to a folder with a file") << true;
    QTest::newRow("dangling link") << false;
}

void tst_cmdlineflash::logsLinkReplaced()
{
    QFETCH(bool, targetExists);
    Bench bench;
    QVERIFY(bench.isValid());
    const QString target = bench.root + "/elsewhere";
    if (targetExists)
        QVERIFY(!bench.sandbox.writeFile("elsewhere/keep.txt", "unrelated").isEmpty());
    QVERIFY(QFile::link(target, bench.sandbox.logsDir()));

    const wztest::RunResult result = bench.run(uartBoot);
    QCOMPARE(result.crashed, false);
    QCOMPARE(result.exitCode, 0);
    const QFileInfo logs(bench.sandbox.logsDir());
    QVERIFY(!logs.isSymLink());
    QVERIFY(logs.isDir());
    QCOMPARE(QDir(logs.filePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
    if (targetExists) {
        QCOMPARE(wztest::readFile(target + "/keep.txt"), QByteArray("unrelated"));
    } else {
        QVERIFY(!QFileInfo::exists(target));
    }
}

// Ended by a signal in the middle of its wait, the command line kills its script and fails.
void tst_cmdlineflash::signalEndsTheRun_data()
{
    wztest::addTerminationSignalRows();
}

void tst_cmdlineflash::signalEndsTheRun()
{
    QFETCH(int, signalNumber);
    Bench bench;
    QVERIFY(bench.isValid());
    wztest::ScriptCall call;
    std::unique_ptr<QProcess> run(bench.startHeld(call));
    QVERIFY(call.pid != 0);

    QVERIFY(stoppedWithItsScript(*run, call.pid, signalNumber));
    // The held script printed nothing before it was killed: its port reads as stopped by the
    // request, and the last line before the failure names the request again.
    const QByteArray name = wztest::terminationSignalName(signalNumber);
    QCOMPARE(run->readAllStandardError(),
             pitDone + uartStarted + "\n\nCOM3: stopped by " + name + ".\n" + closing +
                     "Stopped by " + name + ".\n" + failed);
}

// A request to stop that comes while the Python check runs is served before any script starts:
// neither a port's script nor the vendor-ID query is started (a started one would be killed at
// once, before it could record its call, but its end would show in the messages).
void tst_cmdlineflash::signalDuringPythonCheck_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("uart") << uartBoot;
    QTest::newRow("jlink") << QStringList{"--jlink", "--files", "PIT=pit.xml,BOOT=boot.bin"};
}

void tst_cmdlineflash::signalDuringPythonCheck()
{
    QFETCH(QStringList, arguments);
    Bench bench;
    QVERIFY(bench.isValid());
    bench.installJLink();
    QVERIFY(!bench.sandbox.writeFile("bin/workFiles/vendoriD.txt", "0x575A18\n").isEmpty());
    // The stand-in python answers its version and then does not end.
    bench.env.insert("WZ_PY_VERSION_MODE", "hang");
    std::unique_ptr<QProcess> run(bench.start(arguments));
    const qint64 check = waitForChild(run->processId());
    QVERIFY(check != 0);

    ::kill(pid_t(run->processId()), SIGTERM);
    QVERIFY(wztest::finishOrKill(*run));
    QCOMPARE(run->exitStatus(), QProcess::NormalExit);
    QCOMPARE(run->exitCode(), 255);
    QVERIFY(wztest::processEnds(check));
    QCOMPARE(run->readAllStandardError(), pitDone + "Stopped by SIGTERM.\n" + failed);
    QCOMPARE(bench.calls().size(), 0);
}

// The script that a request to stop killed is no failure of the flash: no fault line comes
// before the line that names the request.
void tst_cmdlineflash::signalEndsAJLinkFlashRun()
{
    Bench bench;
    QVERIFY(bench.isValid());
    bench.installJLink();
    QVERIFY(!bench.sandbox.writeFile("bin/workFiles/vendoriD.txt", "0x575A18\n").isEmpty());
    bench.setControl("PIT", "out", "PIT written\n");
    bench.setControl("BOOT", "hold");
    std::unique_ptr<QProcess> run(bench.start({"--jlink", "--files", "PIT=pit.xml,BOOT=boot.bin"}));
    const wztest::ScriptCall call = bench.waitForCall("BOOT");
    QVERIFY(call.pid != 0);

    QVERIFY(stoppedWithItsScript(*run, call.pid, SIGTERM));
    // The held script printed nothing before it was killed.
    QCOMPARE(run->readAllStandardError(),
             pitDone + jlinkStarted + "PIT written\n\n\nStopped by SIGTERM.\n" + failed);
}

// What a script starts ends with the run: the real jlinkFlash.py with the simulated Commander,
// which hangs, and a request to stop while the vendor-ID query waits for it.
void tst_cmdlineflash::signalEndsWhatTheScriptStarted()
{
    wztest::Sandbox sandbox;
    QVERIFY(withSimulatedJLink(sandbox));
    QProcessEnvironment env = sandbox.environment();
    const QString temporary = sandbox.root() + "/tmp";
    QVERIFY(QDir().mkpath(temporary));
    env.insert("TMPDIR", temporary);
    env.insert("WZ_SIM_FAULT", "hang");
    env.insert("WZ_SIM_FLASH", sandbox.root() + "/flash.bin");
    const QString simLog = sandbox.root() + "/commander.log";
    env.insert("WZ_SIM_LOG", simLog);
    QProcess run;
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(sandbox.root());
    run.start(sandbox.executable(), {"--jlink", "--files", "PIT=pit.xml,BOOT=boot.bin"});
    const qint64 commander = waitForDescendant(run.processId(), "JLinkExe");
    QVERIFY(commander != 0);
    // Past its first output lines, so that the kill of its reader cannot end it by a broken pipe:
    // it has written them once it sleeps in its hang.
    QVERIFY2(waitUntilAsleep(commander),
             wztest::readFile("/proc/" + QString::number(commander) + "/stat").constData());
    QVERIFY(QFile::exists(simLog));

    ::kill(pid_t(run.processId()), SIGTERM);
    const bool ended = wztest::finishOrKill(run);
    const bool commanderEnded = wztest::processEnds(commander);
    if (!commanderEnded)
        ::kill(pid_t(commander), SIGKILL);
    QVERIFY(ended);
    QCOMPARE(run.exitCode(), 255);
    QVERIFY(commanderEnded);
    QCOMPARE(run.readAllStandardError(), pitDone + "Stopped by SIGTERM.\n" + failed);
    // Nor is the Commander's command file left, in workFiles or in the temporary folder.
    QCOMPARE(QDir(sandbox.binDir() + "/workFiles").entryList(QDir::Files),
             QStringList({"BOOT", "PIT.bin"}));
    QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// A probe that never answers: the real jlinkFlash.py stops the simulated Commander at the
// query's own time limit, and its reason comes before the runner's message.
void tst_cmdlineflash::unansweringProbeIsTold()
{
    wztest::Sandbox sandbox;
    QVERIFY(withSimulatedJLink(sandbox));
    const QString ini = sandbox.scriptsDir() + "/jlinkFlash.ini";
    QByteArray settings = wztest::readFile(ini);
    QVERIFY(settings.contains("\ntimeout = 30\n"));
    QVERIFY(wztest::writeFile(ini, settings.replace("\ntimeout = 30\n", "\ntimeout = 1\n")));
    QProcessEnvironment env = sandbox.environment();
    env.insert("WZ_SIM_FAULT", "hang");
    env.insert("WZ_SIM_FLASH", sandbox.root() + "/flash.bin");

    const wztest::RunResult result =
            sandbox.run({"--jlink", "--files", "PIT=pit.xml,BOOT=boot.bin"}, env);
    QCOMPARE(result.crashed, false);
    QCOMPARE(result.exitCode, 255);
    const QByteArray reason = pitDone +
            "Error: reading the vendor ID failed: the J-Link Commander did not finish within 1 s "
            "and was stopped.\n";
    // What the Commander printed before it hung follows, indented, as far as it got.
    QVERIFY2(result.err.startsWith(reason), result.err.constData());
    QVERIFY2(result.err.endsWith("\nUnable to read Vendor ID from flash\n" + failed),
             result.err.constData());
}

// Under a file-size limit below an image's size the copy fails as any write does: its message, no
// partial copy, no lock left behind, and the run's failure status.
void tst_cmdlineflash::fileSizeLimitIsAWriteError()
{
    Bench bench;
    QVERIFY(bench.isValid());
    QVERIFY(!bench.sandbox
                     .writeFile(
                             "big.xml",
                             "<PIT><FILE tag=\"BIG\" size=\"0x10000\" offset=\"0x20000\"/></PIT>")
                     .isEmpty());
    QVERIFY(!bench.sandbox.writeFile("big.bin", pattern(0x3000, 4)).isEmpty());

    QProcess shell;
    shell.setProcessEnvironment(bench.env);
    shell.setWorkingDirectory(bench.sandbox.root());
    // 8 blocks of 512 or 1024 bytes, as the shell counts them: below the image's 12 KiB.
    shell.start("/bin/bash",
                QStringList{"-c", "ulimit -f 8; exec \"$0\" \"$@\"", bench.sandbox.executable()} +
                        QStringList{"--uart", "--port", "COM3", "--baud", "115200", "--files",
                                    "PIT=big.xml,BIG=big.bin"});
    QVERIFY(wztest::finishOrKill(shell));
    QCOMPARE(shell.exitStatus(), QProcess::NormalExit);
    QCOMPARE(shell.exitCode(), 255);
    const QByteArray err = shell.readAllStandardError();
    QVERIFY2(err.startsWith(pitDone), err.constData());
    QVERIFY2(err.contains("Failed to copy image '" + bench.root.toUtf8() +
                          "/big.bin' to WorkFiles folder."),
             err.constData());
    QVERIFY2(err.endsWith(failed), err.constData());
    QVERIFY(!QFile::exists(bench.bin + "/workFiles/BIG"));
    QVERIFY(!QFile::exists(bench.bin + "/WZFlashTool.lock"));
    QCOMPARE(bench.calls().size(), 0);
}

// A reader of standard output (or of both streams) that goes away early must not end the run:
// the dots and lines are dropped, and the status is still the run's own.
void tst_cmdlineflash::closedOutputKeepsTheRun_data()
{
    QTest::addColumn<QString>("redirection");
    QTest::addColumn<QByteArray>("exitCode"); // of the script
    QTest::addColumn<QByteArray>("expectedStatus");
    QTest::newRow("standard output closed") << "2>err.txt" << QByteArray("0") << QByteArray("0");
    QTest::newRow("standard output closed, run fails")
            << "2>err.txt" << QByteArray("3") << QByteArray("255");
    QTest::newRow("both streams closed") << "2>&1" << QByteArray("0") << QByteArray("0");
}

void tst_cmdlineflash::closedOutputKeepsTheRun()
{
    QFETCH(QString, redirection);
    QFETCH(QByteArray, exitCode);
    QFETCH(QByteArray, expectedStatus);
    Bench bench;
    QVERIFY(bench.isValid());
    // Long enough for a dot and for the end's lines after the reader has gone.
    bench.setControl("COM3", "sleep", "1.5");
    bench.setControl("COM3", "exit", exitCode);

    QProcess shell;
    shell.setProcessEnvironment(bench.env);
    shell.setWorkingDirectory(bench.sandbox.root());
    shell.start("/bin/bash",
                QStringList{"-c",
                            "\"$0\" \"$@\" " + redirection +
                                    " | head -c 1 >/dev/null; echo -n ${PIPESTATUS[0]} >status.txt",
                            bench.sandbox.executable()} +
                        uartBoot);
    QVERIFY(wztest::finishOrKill(shell));
    QCOMPARE(wztest::readFile(bench.sandbox.root() + "/status.txt"), expectedStatus);
    QCOMPARE(bench.calls().size(), 1);
    if (redirection == "2>err.txt") {
        const QByteArray err = wztest::readFile(bench.sandbox.root() + "/err.txt");
        QVERIFY2(err.endsWith(closing + (expectedStatus == "0" ? QByteArray() : failed)),
                 err.constData());
    }
}

// An image that is read-only (from read-only media, or checked out so) is flashed in one run after
// another: each run's copy replaces the last one's.
void tst_cmdlineflash::readOnlySourceFlashedTwice()
{
    Bench bench;
    QVERIFY(bench.isValid());
    const QString source = bench.root + "/boot.bin";
    const QFileDevice::Permissions writable = QFile::permissions(source);
    const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ReadUser |
            QFileDevice::ReadGroup | QFileDevice::ReadOther;
    bench.setControl("COM3", "out", "COM3 flashed\n");
    for (int run = 0; run < 2; ++run) {
        // Other bytes in the second run, so that a copy left over from the first would show.
        const QByteArray image = pattern(0xAB - run, run + 1);
        QVERIFY(QFile::setPermissions(source, writable));
        QVERIFY(!bench.sandbox.writeFile("boot.bin", image).isEmpty());
        QVERIFY(QFile::setPermissions(source, readOnly));
        const wztest::RunResult result = bench.run(uartBoot);
        QCOMPARE(result.crashed, false);
        QCOMPARE(result.err, pitDone + uartStarted + "\n\nCOM3 flashed\n\n" + closing);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(wztest::readFile(bench.bin + "/workFiles/BOOT"), image);
    }
    QCOMPARE(bench.calls().size(), 2);
}

// Two runs in one folder at a time would share workFiles and logs: the second is refused before it
// writes anything, and the first goes on untouched.
void tst_cmdlineflash::secondRunRefused()
{
    Bench bench;
    QVERIFY(bench.isValid());
    // Another table and another image for the second run, so that any write of it would show.
    QVERIFY(!bench.sandbox
                     .writeFile("other.xml",
                                "<PIT><FILE tag=\"BOOT\" size=\"0x100\" offset=\"0x21000\"/></PIT>")
                     .isEmpty());
    QVERIFY(!bench.sandbox.writeFile("boot2.bin", pattern(0x80, 9)).isEmpty());
    wztest::ScriptCall call;
    std::unique_ptr<QProcess> first(bench.startHeld(call));
    QVERIFY(call.pid != 0);
    // What the first run's script has written so far.
    QVERIFY(!bench.sandbox.writeFile("bin/logs/dbgCOM3.log", "first run").isEmpty());
    const QString work = bench.bin + "/workFiles/";
    const QByteArray pitBin = wztest::readFile(work + "PIT.bin");
    const QByteArray boot = wztest::readFile(work + "BOOT");
    QCOMPARE(boot, wztest::readFile(bench.root + "/boot.bin"));

    const wztest::RunResult second = bench.run({"--uart", "--port", "COM4", "--baud", "115200",
                                                "--files", "PIT=other.xml,BOOT=boot2.bin"});
    QCOMPARE(second.crashed, false);
    QCOMPARE(second.err,
             "Another WZFlashTool run is using the folder '" + bench.bin.toUtf8() +
                     "'; wait for it to end.\n" + failed);
    QCOMPARE(second.exitCode, 255);
    QCOMPARE(second.out, QByteArray("\n"));
    QCOMPARE(wztest::readFile(work + "PIT.bin"), pitBin);
    QCOMPARE(wztest::readFile(work + "BOOT"), boot);
    QCOMPARE(wztest::readFile(bench.sandbox.logsDir() + "/dbgCOM3.log"), QByteArray("first run"));
    QCOMPARE(bench.calls().size(), 1);

    bench.setControl("COM3", "release");
    QVERIFY(wztest::finishOrKill(*first));
    QCOMPARE(first->exitCode(), 0);
    QVERIFY(first->readAllStandardError().startsWith(pitDone + uartStarted));
    // The lock goes with its run: the next one may start.
    bench.setControl("COM4", "out", "COM4 flashed\n");
    QCOMPARE(bench.run(uartBoot).exitCode, 0);
    QVERIFY(!QFile::exists(bench.bin + "/WZFlashTool.lock"));
}

// A run that was killed outright cannot release its lock; the next run takes it over.
void tst_cmdlineflash::staleLockTakenOver()
{
    Bench bench;
    QVERIFY(bench.isValid());
    wztest::ScriptCall call;
    std::unique_ptr<QProcess> killed(bench.startHeld(call));
    QVERIFY(call.pid != 0);
    ::kill(pid_t(killed->processId()), SIGKILL);
    QVERIFY(wztest::finishOrKill(*killed));
    // Its script is left behind by SIGKILL; end it, so that only the lock file remains.
    ::kill(pid_t(call.pid), SIGKILL);
    QVERIFY(wztest::processEnds(call.pid));
    QDir().remove(wztest::controlFilePath(bench.control, "COM3", "hold"));
    QVERIFY(QFile::exists(bench.bin + "/WZFlashTool.lock"));

    const wztest::RunResult result = bench.run(uartBoot);
    QCOMPARE(result.crashed, false);
    QVERIFY2(result.err.startsWith(pitDone + uartStarted), result.err.constData());
    QCOMPARE(result.exitCode, 0);
}

void tst_cmdlineflash::skippedImageFailsTheRun_data()
{
    QTest::addColumn<bool>("uart");
    QTest::addColumn<QString>("tag"); // for boot.bin, a tag the table does not have
    QTest::newRow("uart, mistyped tag") << true << "BOTO";
    QTest::newRow("uart, wrong case") << true << "boot";
    QTest::newRow("jlink, mistyped tag") << false << "BOTO";
    QTest::newRow("jlink, wrong case") << false << "boot";
}

// The other images are still flashed, but the board lacks one that was asked for: the run fails.
void tst_cmdlineflash::skippedImageFailsTheRun()
{
    QFETCH(bool, uart);
    QFETCH(QString, tag);
    Bench bench;
    QVERIFY(bench.isValid());
    const QString files = "PIT=pit.xml," + tag + "=boot.bin,APP=images/app.bin";
    QByteArray expectedErr = pitDone +
            "\"Warning: Missing pit entry for image 'boot.bin'. Ignoring it from flashing.\"\n";
    QStringList flashed;
    if (uart) {
        bench.setControl("COM3", "out", "COM3 flashed\n");
        expectedErr += uartStarted + "\n\nCOM3 flashed\n\n" + closing;
    } else {
        bench.installJLink();
        QVERIFY(!bench.sandbox.writeFile("bin/workFiles/vendoriD.txt", "0x575a18\n").isEmpty());
        bench.setControl("PIT", "out", "PIT written\n");
        bench.setControl("APP", "out", "APP written\n");
        expectedErr += jlinkStarted + "PIT written\n\nAPP written\n\n" +
                "Binary images successfully flashed.\n";
    }
    expectedErr += "\"Error: The image 'boot.bin' was not flashed: the pit XML has no partition '" +
            tag.toUtf8() + "'.\"\n" + failed;

    const wztest::RunResult result = bench.run(
            uart ? QStringList{"--uart", "--port", "COM3", "--baud", "115200", "--files", files}
                 : QStringList{"--jlink", "--files", files});
    QCOMPARE(result.crashed, false);
    QCOMPARE(result.err, expectedErr);
    QCOMPARE(result.exitCode, 255);
    const QVector<wztest::ScriptCall> calls = bench.calls();
    const QString work = bench.bin + "/workFiles/";
    if (uart) {
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.at(0).argv.mid(5), QStringList({"--files", work + "PIT.bin", work + "APP"}));
    } else {
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls.at(1).argv.value(5), QString("PIT"));
        QCOMPARE(calls.at(2).argv.value(5), QString("APP"));
    }
}

void tst_cmdlineflash::lockWithoutOwner_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("expectedErr"); // empty: the run goes on and succeeds
    const QByteArray lockIs = "Unable to take the lock file '@LOCK@': ";
    QTest::newRow("empty, an hour old") << "empty" << QByteArray();
    QTest::newRow("garbled, an hour old") << "garbled" << QByteArray();
    QTest::newRow("a folder") << "folder"
                              << lockIs + "it is a folder. Remove it and start again.\n" + failed;
    QTest::newRow("a dangling link")
            << "link" << lockIs + "it is a link. Remove it and start again.\n" + failed;
    QTest::newRow("a FIFO") << "fifo"
                            << lockIs + "it is not a regular file. Remove it and start again.\n" +
                    failed;
    QTest::newRow("an old lock, a folder in the place of its removal lock")
            << "removal folder"
            << "Unable to take the lock file '@LOCK@.rmlock': it is a folder. Remove it and start "
               "again.\n" +
                    failed;
}

// A crash or a power cut may leave a lock file without an owner: it must not block every later
// run. Whatever else stands in the lock's place is named, with what to do.
void tst_cmdlineflash::lockWithoutOwner()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, expectedErr);
    Bench bench;
    QVERIFY(bench.isValid());
    const QString lock = bench.bin + "/WZFlashTool.lock";
    // What stands where the run would make a lock file.
    const QString placed = kind == "removal folder" ? lock + ".rmlock" : lock;
    QScopedPointer<wztest::FifoWatch> fifo;
    if (kind == "folder") {
        QVERIFY(QDir().mkpath(placed));
    } else if (kind == "fifo") {
        fifo.reset(new wztest::FifoWatch(lock));
        QVERIFY(fifo->isValid());
    } else if (kind == "link") {
        QVERIFY(QFile::link(bench.root + "/nowhere", lock));
    } else {
        // Beside its removal lock, a lock that a crash left: the removal lock would be taken next.
        if (kind == "removal folder")
            QVERIFY(QDir().mkpath(placed));
        QVERIFY(wztest::writeFile(lock, kind == "garbled" ? "\x01\x02garbled\n" : QByteArray()));
        const time_t hourAgo = ::time(nullptr) - 3600;
        struct utimbuf times = {hourAgo, hourAgo};
        QCOMPARE(::utime(QFile::encodeName(lock).constData(), &times), 0);
    }
    bench.setControl("COM3", "out", "COM3 flashed\n");

    const wztest::RunResult result = bench.run(uartBoot);
    QCOMPARE(result.crashed, false);
    if (expectedErr.isEmpty()) {
        QCOMPARE(result.err, pitDone + uartStarted + "\n\nCOM3 flashed\n\n" + closing);
        QCOMPARE(result.exitCode, 0);
        QVERIFY(!QFileInfo::exists(lock));
        return;
    }
    if (fifo)
        QVERIFY(!fifo->wasOpened());
    QCOMPARE(result.err, expectedErr.replace("@LOCK@", lock.toUtf8()));
    QCOMPARE(result.exitCode, 255);
    QCOMPARE(bench.calls().size(), 0);
    QVERIFY(!QFileInfo::exists(bench.bin + "/workFiles/PIT.bin"));
    const QFileInfo left(placed);
    QCOMPARE(left.isSymLink() || (left.exists() && !left.isFile()), true);
}

void tst_cmdlineflash::lockCannotBeMade_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("a file-size limit of 0") << "limit" << QByteArray(std::strerror(EFBIG));
    QTest::newRow("a full file system") << "full" << QByteArray(std::strerror(ENOSPC));
}

// The lock is the first file a run makes: when the system refuses it, its own reason is named.
// A full file system needs a small tmpfs of its own for the whole program folder.
void tst_cmdlineflash::lockCannotBeMade()
{
    QFETCH(QString, where);
    QFETCH(QByteArray, reason);
    Bench bench;
    QVERIFY(bench.isValid());
    QString bin = bench.bin;
    QString limit = "unlimited";
    QScopedPointer<TmpfsMount> tmpfs;
    if (where == "full") {
        tmpfs.reset(new TmpfsMount(bench.root + "/full", bench.bin));
        if (!tmpfs->isMounted())
            QSKIP("No tmpfs can be mounted here; the file-size limit stands for a full disk.");
        QVERIFY(tmpfs->fill());
        bin = tmpfs->folder();
    } else {
        limit = "0";
    }

    QProcess shell;
    shell.setProcessEnvironment(bench.env);
    shell.setWorkingDirectory(bench.sandbox.root());
    shell.start(
            "/bin/bash",
            QStringList{"-c", "ulimit -f " + limit + "; exec \"$0\" \"$@\"", bin + "/WZFlashTool"} +
                    uartBoot);
    QVERIFY(wztest::finishOrKill(shell));
    QCOMPARE(shell.exitStatus(), QProcess::NormalExit);
    QCOMPARE(shell.readAllStandardError(),
             "Unable to take the lock file '" + bin.toUtf8() +
                     "/WZFlashTool.lock': it cannot be created in this folder (" + reason +
                     "). Make sure this user can write a file into the folder and start "
                     "again.\n" +
                     failed);
    QCOMPARE(shell.exitCode(), 255);
    QVERIFY(!QFileInfo::exists(bin + "/WZFlashTool.lock"));
    QCOMPARE(bench.calls().size(), 0);
}

// With standard output and standard error closed, the files the program opens must not take
// their place: its messages would go into the lock and the copies.
void tst_cmdlineflash::closedStandardStreams()
{
    Bench bench;
    QVERIFY(bench.isValid());
    bench.setControl("COM3", "hold");
    bench.setControl("COM3", "out", "COM3 flashed\n");
    QProcess shell;
    shell.setProcessEnvironment(bench.env);
    shell.setWorkingDirectory(bench.sandbox.root());
    shell.start("/bin/sh",
                QStringList{"-c", "exec \"$0\" \"$@\" 1>&- 2>&-", bench.sandbox.executable()} +
                        uartBoot);
    QVERIFY(shell.waitForStarted(30000));
    const wztest::ScriptCall call = bench.waitForCall("COM3");
    QVERIFY(call.pid != 0);
    // The lock holds its owner and nothing else: the process, the program, the host.
    const QByteArray lock = wztest::readFile(bench.bin + "/WZFlashTool.lock");
    const QList<QByteArray> lines = lock.split('\n');
    QVERIFY2(lines.size() >= 3, lock.constData());
    QCOMPARE(lines.at(0), QByteArray::number(shell.processId()));
    QCOMPARE(lines.at(1), QByteArray("WZFlashTool"));
    QVERIFY2(!lock.contains("PIT binary file generated"), lock.constData());
    QVERIFY2(!lock.contains("Started flashing"), lock.constData());

    bench.setControl("COM3", "release");
    QVERIFY(wztest::finishOrKill(shell));
    QCOMPARE(shell.exitCode(), 0);
    QCOMPARE(wztest::readFile(bench.bin + "/workFiles/PIT.bin"),
             QByteArray("APP,0x1000,0x3C000\nBOOT,0x100,0x20000\nDATA,0x800,0x4A000\n"));
    QCOMPARE(wztest::readFile(bench.bin + "/workFiles/BOOT"), pattern(0xAB, 1));
}

QTEST_GUILESS_MAIN(tst_cmdlineflash)
#include "tst_cmdlineflash.moc"
