#include "fakescripts.h"
#include "testsupport.h"

#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

// Every process that a run starts ends with the program, however the program ends: killed
// outright, stuck in a write and ended by a second request, or asked to stop during the Python
// check. Black-box runs of a copied program, which find the processes of a run by the ids that
// the stand-ins write down.
class tst_processlifetime : public QObject
{
    Q_OBJECT
private slots:
    void killedProgramLeavesNothing_data();
    void killedProgramLeavesNothing();
    void stuckProgramEndsItsScripts();
    void pythonCheckEndsWithItsChild();
    void ignoredStopSignalStaysIgnored_data();
    void ignoredStopSignalStaysIgnored();
};

namespace {

using namespace wztest::consoleLines;

const int bootOffset = 0x20000;
const int bootSize = 0x6000;
const QByteArray pitXml("<?xml version=\"1.0\"?>\n"
                        "<PIT>\n"
                        "  <FILE tag=\"BOOT\" size=\"0x8000\" offset=\"0x20000\"/>\n"
                        "</PIT>\n");

QByteArray pattern(int length, int seed)
{
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i)
        bytes[i] = char((i * 13 + seed * 71) & 0xff);
    return bytes;
}

// How long a case waits for a step of a run that it watches; a busy machine may be slow.
const int waitMs = 30000;

// The first line of the file as a process id, once the file holds one; 0 after waitMs.
qint64 waitForPidLine(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < waitMs) {
        const QByteArray text = wztest::readFile(path);
        const int end = text.indexOf('\n');
        if (end > 0)
            return text.left(end).toLongLong();
        QThread::msleep(10);
    }
    return 0;
}

// Whether the folder has an entry within the time a loaded machine may need.
bool waitForEntry(const QString &folder)
{
    QElapsedTimer timer;
    timer.start();
    while (QDir(folder).isEmpty() && timer.elapsed() < waitMs)
        QThread::msleep(10);
    return !QDir(folder).isEmpty();
}

// The process id that the J-Link Commander stand-in logged for its first run; 0 after ten
// waitMs.
qint64 waitForCommander(const QString &simLog)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < waitMs) {
        const QByteArray line = wztest::readFile(simLog).split('\n').first();
        if (!line.isEmpty())
            return qint64(QJsonDocument::fromJson(line).object().value("pid").toDouble());
        QThread::msleep(10);
    }
    return 0;
}

// The parent of a running process, from /proc; 0 when it cannot be read.
qint64 parentOf(qint64 pid)
{
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const QByteArray stat = wztest::readFile("/proc/" + QString::number(pid) + "/stat");
    const int end = stat.lastIndexOf(')');
    if (end < 0)
        return 0;
    return stat.mid(end + 2).split(' ').value(1).toLongLong();
}

// A simulated board on a pseudo-terminal that takes as long as the wire would, so that a run is
// still flashing when the test interferes.
class Board
{
public:
    bool start(const QString &folder)
    {
        flashFile = folder + "/flash.bin";
        readyFile = folder + "/ready";
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(WZ_HOST_PYTHON3),
                      {QStringLiteral(WZ_SOURCE_DIR) + "/tools/sim/uartboard.py", "--flash",
                       flashFile, "--size", QString::number(0x100000), "--ready-file", readyFile,
                       "--baud", "115200", "--throttle"});
        if (!process.waitForStarted())
            return false;
        QElapsedTimer timer;
        timer.start();
        while (!QFile::exists(readyFile) && timer.elapsed() < waitMs)
            QThread::msleep(10);
        return QFile::exists(readyFile);
    }
    QString port() const { return QString::fromUtf8(wztest::readFile(readyFile)).trimmed(); }
    QByteArray flashed(int offset, int length) const
    {
        return wztest::readFile(flashFile).mid(offset, length);
    }
    ~Board()
    {
        process.kill();
        process.waitForFinished();
    }

private:
    QProcess process;
    QString flashFile;
    QString readyFile;
};

// A sandboxed copy of the program with the shipped scripts, the inputs, and the environment in
// which the stand-ins write down the processes they are.
class Bench
{
public:
    Bench()
    {
        if (!sandbox.isValid())
            return;
        env = sandbox.environment();
        pidRecord = sandbox.root() + "/interpreters";
        simLog = sandbox.root() + "/commander.log";
        control = sandbox.root() + "/control";
        env.insert("WZ_PY_PID_RECORD", pidRecord);
        env.insert("WZ_SIM_LOG", simLog);
        env.insert("WZ_SIM_FLASH", sandbox.root() + "/jlinkflash.bin");
        env.insert("WZ_FAKE_DIR", control);
        valid = QDir().mkpath(control) && !sandbox.writeFile("pit.xml", pitXml).isEmpty() &&
                !sandbox.writeFile("boot.bin", pattern(bootSize, 1)).isEmpty() &&
                !sandbox.writeFile("boot2.bin", pattern(bootSize, 2)).isEmpty() &&
                !sandbox.writeFile("config/SEGGER/J-Link.ini",
                                   "InstallPath=/unused\n[V780]\nInstallPath=" WZ_SOURCE_DIR
                                   "/tools/sim\n")
                         .isEmpty();
    }

    bool isValid() const { return valid; }

    bool useFakeUartScript() const
    {
        return !sandbox.writeFile("bin/scripts/uartFlash.py", wztest::fakeUartScript()).isEmpty();
    }

    void setControl(const QString &who, const QString &what, const QByteArray &content = {}) const
    {
        wztest::writeBytes(wztest::controlFilePath(control, who, what), content);
    }

    // Starts the program through a shell command ("$0" is the program, "$@" its arguments).
    std::unique_ptr<QProcess> start(const QStringList &arguments,
                                    const QString &shell = "exec \"$0\" \"$@\"") const
    {
        std::unique_ptr<QProcess> run(new QProcess);
        run->setProcessEnvironment(env);
        run->setWorkingDirectory(sandbox.root());
        run->start("/bin/sh", QStringList{"-c", shell, sandbox.executable()} + arguments);
        return run;
    }

    wztest::Sandbox sandbox;
    QProcessEnvironment env;
    QString pidRecord;
    QString simLog;
    QString control;

private:
    bool valid = false;
};

QStringList uartArguments(const QString &port, const QString &image)
{
    return {"--uart", "--port", port, "--baud", "115200", "--files", "PIT=pit.xml,BOOT=" + image};
}

} // namespace

void tst_processlifetime::killedProgramLeavesNothing_data()
{
    QTest::addColumn<bool>("jlink");
    QTest::addColumn<bool>("shim");
    QTest::newRow("uart") << false << false;
    QTest::newRow("uart, python a shim") << false << true;
    QTest::newRow("jlink, Commander hangs") << true << false;
    QTest::newRow("jlink, Commander hangs, python a shim") << true << true;
}

// SIGKILL leaves the program no moment to end anything: within a second no script and no
// Commander of its run is left, and a run started at once flashes its own board alone.
void tst_processlifetime::killedProgramLeavesNothing()
{
    QFETCH(bool, jlink);
    QFETCH(bool, shim);
    Bench bench;
    QVERIFY(bench.isValid());
    if (shim)
        bench.env.insert("WZ_PY_SHIM", "1");
    if (jlink)
        bench.env.insert("WZ_SIM_FAULT", "hang");
    QTemporaryDir boardDir;
    Board first;
    QVERIFY(jlink || first.start(boardDir.path()));

    std::unique_ptr<QProcess> run =
            bench.start(jlink ? QStringList{"--jlink", "--files", "PIT=pit.xml,BOOT=boot.bin"}
                              : uartArguments(first.port(), "boot.bin"));
    const qint64 script = waitForPidLine(bench.pidRecord);
    QVERIFY(script != 0);
    const qint64 commander = jlink ? waitForCommander(bench.simLog) : 0;
    QVERIFY(!jlink || commander != 0);
    // The UART script is past its start once it has made its log; then some of the image is on
    // its way.
    QVERIFY(jlink || waitForEntry(bench.sandbox.logsDir()));
    QThread::msleep(300);

    QCOMPARE(::kill(pid_t(run->processId()), SIGKILL), 0);
    QVERIFY(wztest::finishOrKill(*run));
    const bool scriptEnded = wztest::processEnds(script, 1000);
    const bool commanderEnded = !jlink || wztest::processEnds(commander, 1000);
    ::kill(pid_t(script), SIGKILL);
    if (commander)
        ::kill(pid_t(commander), SIGKILL);
    QVERIFY(scriptEnded);
    QVERIFY(commanderEnded);
    if (jlink)
        return;

    QTemporaryDir secondDir;
    Board second;
    QVERIFY(second.start(secondDir.path()));
    bench.env.remove("WZ_PY_PID_RECORD");
    std::unique_ptr<QProcess> next = bench.start(uartArguments(second.port(), "boot2.bin"));
    QVERIFY(wztest::finishOrKill(*next));
    QCOMPARE(next->exitStatus(), QProcess::NormalExit);
    QCOMPARE(next->exitCode(), 0);
    QCOMPARE(second.flashed(bootOffset, bootSize), pattern(bootSize, 2));
    QVERIFY(first.flashed(bootOffset, bootSize) != pattern(bootSize, 2));
}

// With its output on a reader that has stopped reading, the program blocks in a write and never
// serves the first SIGTERM; the second, a second later, ends it, and its scripts with it, also
// one that runs as the child of a python shim, out of reach of the program's death signal.
void tst_processlifetime::stuckProgramEndsItsScripts()
{
    Bench bench;
    QVERIFY(bench.isValid());
    QVERIFY(bench.useFakeUartScript());
    bench.env.insert("WZ_PY_SHIM", "1");
    bench.setControl("COM1", "out", QByteArray(1 << 20, 'x'));
    bench.setControl("COM2", "hold");
    const QByteArray fifo = QFile::encodeName(bench.sandbox.root() + "/output");
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);

    std::unique_ptr<QProcess> run(new QProcess);
    run->setProcessEnvironment(bench.env);
    run->setWorkingDirectory(bench.sandbox.root());
    run->setStandardOutputFile(QFile::decodeName(fifo));
    run->setStandardErrorFile(QFile::decodeName(fifo));
    run->start(bench.sandbox.executable(),
               {"--uart", "--port", "COM1", "--port", "COM2", "--baud", "115200", "--files",
                "PIT=pit.xml,BOOT=boot.bin"});
    QElapsedTimer timer;
    timer.start();
    while (wztest::recordedCalls(bench.control).size() < 2 && timer.elapsed() < waitMs)
        QThread::msleep(10);
    const QVector<wztest::ScriptCall> calls = wztest::recordedCalls(bench.control);
    QCOMPARE(calls.size(), 2);
    const qint64 held =
            calls.at(0).argv.contains("--port=COM2") ? calls.at(0).pid : calls.at(1).pid;
    // COM1's output fills the pipe; the program is stuck writing it.
    QThread::msleep(500);

    QCOMPARE(::kill(pid_t(run->processId()), SIGTERM), 0);
    QVERIFY(!run->waitForFinished(1100));
    QCOMPARE(::kill(pid_t(run->processId()), SIGTERM), 0);
    QVERIFY(wztest::finishOrKill(*run));
    const bool heldEnded = wztest::processEnds(held, 1000);
    ::kill(pid_t(held), SIGKILL);
    ::close(reader);
    QCOMPARE(run->exitStatus(), QProcess::CrashExit);
    QCOMPARE(run->exitCode(), int(SIGTERM));
    QVERIFY(heldEnded);
}

// A python that is a wrapper and starts a child of its own: a stop during the version check
// ends the child with the wrapper.
void tst_processlifetime::pythonCheckEndsWithItsChild()
{
    Bench bench;
    QVERIFY(bench.isValid());
    const QString childRecord = bench.sandbox.root() + "/checkchild";
    bench.env.insert("WZ_PY_VERSION_MODE", "wrapper");
    bench.env.insert("WZ_PY_CHILD_RECORD", childRecord);
    std::unique_ptr<QProcess> run = bench.start(uartArguments("COM3", "boot.bin"));
    QElapsedTimer timer;
    timer.start();
    while (!QFile::exists(childRecord) && timer.elapsed() < waitMs)
        QThread::msleep(10);
    const qint64 child = wztest::readFile(childRecord).toLongLong();
    QVERIFY(child > 0);

    QCOMPARE(::kill(pid_t(run->processId()), SIGTERM), 0);
    QVERIFY(wztest::finishOrKill(*run));
    const bool childEnded = wztest::processEnds(child, 1000);
    ::kill(pid_t(child), SIGKILL);
    QCOMPARE(run->exitStatus(), QProcess::NormalExit);
    QCOMPARE(run->exitCode(), 255);
    QCOMPARE(run->readAllStandardError(), pitDone + "Stopped by SIGTERM.\n" + failed);
    QVERIFY(childEnded);
}

void tst_processlifetime::ignoredStopSignalStaysIgnored_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("shell");
    QTest::newRow("HUP under nohup") << int(SIGHUP) << "trap '' HUP; exec \"$0\" \"$@\"";
    // A shell without job control starts a background job with SIGINT and SIGQUIT ignored.
    QTest::newRow("INT in a background job") << int(SIGINT) << "\"$0\" \"$@\" & wait $!";
    QTest::newRow("QUIT in a background job") << int(SIGQUIT) << "\"$0\" \"$@\" & wait $!";
}

// A signal that the program's starter ignored does not stop the run: it flashes the board to the
// end.
void tst_processlifetime::ignoredStopSignalStaysIgnored()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, shell);
    Bench bench;
    QVERIFY(bench.isValid());
    QTemporaryDir boardDir;
    Board board;
    QVERIFY(board.start(boardDir.path()));
    std::unique_ptr<QProcess> run = bench.start(uartArguments(board.port(), "boot.bin"), shell);
    const qint64 script = waitForPidLine(bench.pidRecord);
    QVERIFY(script != 0);
    const qint64 program = parentOf(script);
    QVERIFY(program != 0);

    QCOMPARE(::kill(pid_t(program), signalNumber), 0);
    QVERIFY(wztest::finishOrKill(*run));
    QCOMPARE(run->exitStatus(), QProcess::NormalExit);
    QCOMPARE(run->exitCode(), 0);
    QVERIFY(!run->readAllStandardError().contains("Stopped by"));
    QCOMPARE(board.flashed(bootOffset, bootSize), pattern(bootSize, 1));
}

QTEST_GUILESS_MAIN(tst_processlifetime)
#include "tst_processlifetime.moc"
