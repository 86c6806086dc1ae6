// The steps of a command-line run around its scripts, black-box on a copy of the program: a port
// that is the program's own terminal, a stop while an image is staged, script output far larger
// than the memory, and the ports of a stopped run. Also the copy's stop check on its own.

#include "fakescripts.h"
#include "filecopy.h"
#include "testsupport.h"

#include <QtTest>

#include <memory>
#include <signal.h>
#include <sys/types.h>

class tst_runsteps : public QObject
{
    Q_OBJECT
private slots:
    void ownTerminalRefused_data();
    void ownTerminalRefused();
    void copyStopsBetweenBlocks_data();
    void copyStopsBetweenBlocks();
    void signalDuringStaging_data();
    void signalDuringStaging();
    void hugeOutputUnderAMemoryLimit();
    void stoppedPortsNamed_data();
    void stoppedPortsNamed();
};

namespace {

using namespace wztest::consoleLines;

// BOOT for everyday images, BIG for one of 1 GiB.
const QByteArray pitXml("<PIT>\n"
                        "  <FILE tag=\"BOOT\" size=\"0x100\" offset=\"0x20000\"/>\n"
                        "  <FILE tag=\"BIG\" size=\"0x40000000\" offset=\"0x40000000\"/>\n"
                        "</PIT>\n");

// Runs the program with a pseudo-terminal as its controlling terminal, standard input and
// standard error, its standard output on /dev/null (where the UART wait writes its dots), or,
// with "files" as the first argument, with all three standard streams away from the terminal
// (standard error into streams.txt). In the program's arguments @TTY@ stands for the terminal's
// name and @OTHER@ for that of another pseudo-terminal. Prints what the program wrote to the
// terminal and exits with the program's status.
const QByteArray ptyRunner = R"(import os, sys
mode, program, rest = sys.argv[1], sys.argv[2], sys.argv[3:]
other_master, other_slave = os.openpty()
other = os.ttyname(other_slave)
pid, master = os.forkpty()
if pid == 0:
    tty = os.ttyname(0)
    null = os.open(os.devnull, os.O_RDWR)
    os.dup2(null, 1)
    if mode == "files":
        os.dup2(null, 0)
        os.dup2(os.open("streams.txt", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 2)
    args = [a.replace("@TTY@", tty).replace("@OTHER@", other) for a in rest]
    os.execv(program, [program] + args)
out = b""
while True:
    try:
        chunk = os.read(master, 65536)
    except OSError:
        break
    if not chunk:
        break
    out += chunk
_, status = os.waitpid(pid, 0)
sys.stdout.buffer.write(out.replace(b"\r\n", b"\n"))
sys.exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))
)";

// A sandboxed copy of the program with the fake flashing scripts and the inputs every case
// names; the program runs in the sandbox root.
class Bench
{
public:
    Bench()
    {
        if (!sandbox.isValid())
            return;
        control = sandbox.root() + "/control";
        env = sandbox.environment();
        env.insert("WZ_FAKE_DIR", control);
        valid = QDir().mkpath(control) &&
                !sandbox.writeFile("bin/scripts/uartFlash.py", wztest::fakeUartScript())
                         .isEmpty() &&
                !sandbox.writeFile("pit.xml", pitXml).isEmpty() &&
                !sandbox.writeFile("boot.bin", QByteArray(0xAB, '\x5a')).isEmpty();
    }

    bool isValid() const { return valid; }

    void setControl(const QString &who, const QString &what, const QByteArray &content = {}) const
    {
        wztest::writeBytes(wztest::controlFilePath(control, who, what), content);
    }

    QVector<wztest::ScriptCall> calls() const { return wztest::recordedCalls(control); }

    // Starts the program without waiting for it.
    std::unique_ptr<QProcess> start(const QStringList &arguments) const
    {
        std::unique_ptr<QProcess> process(new QProcess());
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(sandbox.root());
        process->start(sandbox.executable(), arguments);
        process->closeWriteChannel();
        return process;
    }

    wztest::Sandbox sandbox;
    QString control;
    QProcessEnvironment env;

private:
    bool valid = false;
};

// Waits until the path exists; false after a minute.
bool waitForPath(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(path)) {
        if (timer.elapsed() > 60000)
            return false;
        QThread::usleep(200);
    }
    return true;
}

QByteArray refusal(const QByteArray &port)
{
    return "Parser Error:  \"the port '" + port +
            "' is the terminal that this program runs in: its flashing script would be stopped "
            "there by the terminal's job control.\"\n" +
            failed;
}

QList<QByteArray> sortedLines(const QByteArray &bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace

void tst_runsteps::ownTerminalRefused_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("ports");
    QTest::addColumn<QString>("refused"); // the port named, @TTY@ for the terminal; empty: none
    QTest::newRow("/dev/tty") << "terminal"
                              << "/dev/tty"
                              << "/dev/tty";
    QTest::newRow("the terminal by its name") << "terminal"
                                              << "@TTY@"
                                              << "@TTY@";
    QTest::newRow("second of two ports") << "terminal"
                                         << "@OTHER@,/dev/tty"
                                         << "/dev/tty";
    // No standard stream is the terminal; it is still the one that job control governs.
    QTest::newRow("controlling terminal only") << "files"
                                               << "@TTY@"
                                               << "@TTY@";
    QTest::newRow("another terminal") << "terminal"
                                      << "@OTHER@" << QString();
}

// A script on the program's own terminal would be stopped by job control for ever: such a port
// is refused by name before anything is staged, and any other terminal is flashed as usual.
void tst_runsteps::ownTerminalRefused()
{
    QFETCH(QString, mode);
    QFETCH(QString, ports);
    QFETCH(QString, refused);
    Bench bench;
    QVERIFY(bench.isValid());
    QVERIFY(!bench.sandbox.writeFile("pty.py", ptyRunner).isEmpty());
    QProcess runner;
    runner.setProcessEnvironment(bench.env);
    runner.setWorkingDirectory(bench.sandbox.root());
    runner.start(WZ_HOST_PYTHON3,
                 {"pty.py", mode, bench.sandbox.executable(), "--uart", "--port", ports, "--baud",
                  "115200", "--files", "PIT=pit.xml,BOOT=boot.bin"});
    QVERIFY(runner.waitForStarted());
    QVERIFY(wztest::finishOrKill(runner));
    QByteArray err = runner.readAllStandardOutput();
    if (mode == "files")
        err = wztest::readFile(bench.sandbox.root() + "/streams.txt");
    const QVector<wztest::ScriptCall> calls = bench.calls();
    if (refused.isEmpty()) {
        QCOMPARE(runner.exitCode(), 0);
        QCOMPARE(calls.size(), 1);
        QVERIFY(calls.first().argv.filter("--port=/dev/pts/").size() == 1);
        QCOMPARE(err.right(closing.size()), closing);
        return;
    }
    QCOMPARE(runner.exitCode(), 255);
    QCOMPARE(calls.size(), 0);
    QVERIFY(!QFileInfo::exists(bench.sandbox.workFilesDir() + "/PIT.bin"));
    if (refused == "@TTY@") {
        // The program's terminal is a /dev/pts/N the test cannot know beforehand.
        const QStringList around = QString(refusal("@TTY@")).split("@TTY@");
        const QRegularExpression named("\\A" + QRegularExpression::escape(around.at(0)) +
                                       "/dev/pts/[0-9]+" +
                                       QRegularExpression::escape(around.at(1)) + "\\z");
        QVERIFY2(named.match(QString::fromUtf8(err)).hasMatch(), err.constData());
    } else {
        QCOMPARE(err, refusal(refused.toUtf8()));
    }
}

void tst_runsteps::copyStopsBetweenBlocks_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("stopAtCall"); // the call of the stop check that answers true; 0: none
    QTest::addColumn<bool>("copied");
    QTest::addColumn<int>("calls"); // how often the stop check was asked
    const int mib = 1024 * 1024;
    QTest::newRow("one block, not asked") << mib << 1 << true << 0;
    QTest::newRow("many blocks, no stop") << 40 * mib << 0 << true << 4;
    QTest::newRow("stop before the second block") << 40 * mib << 1 << false << 1;
    QTest::newRow("stop before the third block") << 40 * mib << 2 << false << 2;
}

// The stop check is asked between the blocks of a copy; a stop there leaves no partial copy.
void tst_runsteps::copyStopsBetweenBlocks()
{
    QFETCH(int, size);
    QFETCH(int, stopAtCall);
    QFETCH(bool, copied);
    QFETCH(int, calls);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.path() + "/source";
    const QString copy = dir.path() + "/copy";
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; i += 4096)
        bytes[i] = char(i / 4096);
    QVERIFY(wztest::writeFile(source, bytes));
    int asked = 0;
    const bool result = copyFileContents(source, copy, size, [&] {
        ++asked;
        return asked == stopAtCall;
    });
    QCOMPARE(result, copied);
    QCOMPARE(QFileInfo::exists(copy), copied);
    if (copied)
        QCOMPARE(wztest::readFile(copy), bytes);
    // Blocks of the system's copy are 8 MiB, the plain reads' 1 MiB: at least this often.
    QVERIFY2(copied ? asked >= calls : asked == calls, QByteArray::number(asked).constData());
}

void tst_runsteps::signalDuringStaging_data()
{
    wztest::addTerminationSignalRows();
}

// A request to end the process while a large image is staged ends the copy at its next block:
// the partial copy is removed, the request is named, and the run fails without a script.
void tst_runsteps::signalDuringStaging()
{
    QFETCH(int, signalNumber);
    Bench bench;
    QVERIFY(bench.isValid());
    const qint64 size = qint64(1) << 30;
    QFile big(bench.sandbox.root() + "/big.bin");
    // Sparse: nothing of it is on the disk, yet its copy writes every byte.
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(size));
    big.close();
    std::unique_ptr<QProcess> run(bench.start({"--uart", "--port", "COM3", "--baud", "115200",
                                               "--files", "PIT=pit.xml,BIG=big.bin"}));
    const QString copy = bench.sandbox.workFilesDir() + "/BIG";
    QVERIFY(waitForPath(copy));
    // Held still while the copy is under way, so that the request surely comes in its middle.
    const pid_t pid = pid_t(run->processId());
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    const qint64 copiedWhenStopped = QFileInfo(copy).size();
    ::kill(pid, signalNumber);
    ::kill(pid, SIGCONT);
    QVERIFY(wztest::finishOrKill(*run));
    QVERIFY2(copiedWhenStopped < size, "the copy had ended before the request");
    QCOMPARE(run->exitStatus(), QProcess::NormalExit);
    QCOMPARE(run->readAllStandardError(),
             pitDone + "Stopped by " + wztest::terminationSignalName(signalNumber) + ".\n" +
                     failed);
    QCOMPARE(run->exitCode(), 255);
    QVERIFY(!QFileInfo::exists(copy));
    QCOMPARE(bench.calls().size(), 0);
}

// A script that prints 300 MB, far more than the program may take under its address-space limit:
// the run ends normally with the last MiB of the output, after a line that says what was cut.
void tst_runsteps::hugeOutputUnderAMemoryLimit()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("an address-space limit leaves no room for AddressSanitizer");
#endif
    Bench bench;
    QVERIFY(bench.isValid());
    // 300 MiB of lines of 1 KiB, then the closing line.
    QVERIFY(!bench.sandbox
                     .writeFile("bin/scripts/uartFlash.py",
                                "import sys\n"
                                "line = b'x' * 1023 + b'\\n'\n"
                                "block = line * 1024\n"
                                "for i in range(300):\n"
                                "    sys.stdout.buffer.write(block)\n"
                                "sys.stdout.buffer.write(b'COM3: done\\n')\n")
                     .isEmpty());
    QProcess shell;
    shell.setProcessEnvironment(bench.env);
    shell.setWorkingDirectory(bench.sandbox.root());
    // 1 GiB of address space: the output once, as bytes and as text, would not fit.
    shell.start("/bin/sh",
                {"-c",
                 "ulimit -v 1048576; \"$0\" --uart --port COM3 --baud 115200 --files "
                 "PIT=pit.xml,BOOT=boot.bin >/dev/null; echo -n $? >status.txt",
                 bench.sandbox.executable()});
    QVERIFY(shell.waitForFinished(300000));
    QCOMPARE(wztest::readFile(bench.sandbox.root() + "/status.txt"), QByteArray("0"));
    const qint64 total = qint64(300) * 1024 * 1024 + qstrlen("COM3: done\n");
    const int kept = 1024 * 1024;
    const QByteArray tail =
            (QByteArray(1023, 'x') + '\n').repeated(1024).right(kept - 11) + "COM3: done\n";
    QCOMPARE(tail.size(), kept);
    const QByteArray expected = pitDone + uartStarted + "\n\nCOM3: the first " +
            QByteArray::number(total - kept) +
            " bytes of the script's output are left out here.\n" + tail + "\n" + closing;
    const QByteArray err = shell.readAllStandardError();
    QCOMPARE(err.size(), expected.size());
    QVERIFY(err == expected);
}

void tst_runsteps::stoppedPortsNamed_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QByteArray>("printed"); // what each script printed before it was stopped
    QTest::newRow("INT, nothing printed") << int(SIGINT) << QByteArray();
    QTest::newRow("TERM, a line printed") << int(SIGTERM) << QByteArray("writing\n");
}

// The ports of a run that the program stopped itself read "stopped" with the request, after what
// their scripts printed; they are no crashes of their scripts.
void tst_runsteps::stoppedPortsNamed()
{
    QFETCH(int, signalNumber);
    QFETCH(QByteArray, printed);
    Bench bench;
    QVERIFY(bench.isValid());
    // Prints, notes its pid under its port's name, then waits to be stopped.
    QVERIFY(!bench.sandbox
                     .writeFile("bin/scripts/uartFlash.py",
                                "import os, sys, time\n"
                                "port = [a[7:] for a in sys.argv if a.startswith('--port=')][0]\n"
                                "sys.stdout.write(os.environ['WZ_PRINTED'])\n"
                                "sys.stdout.flush()\n"
                                "path = os.path.join(os.environ['WZ_FAKE_DIR'], port)\n"
                                "with open(path + '.tmp', 'w') as f:\n"
                                "    f.write(str(os.getpid()))\n"
                                "os.rename(path + '.tmp', path + '.pid')\n"
                                "time.sleep(600)\n")
                     .isEmpty());
    bench.env.insert("WZ_PRINTED", QString::fromUtf8(printed));
    std::unique_ptr<QProcess> run(bench.start({"--uart", "--port", "COM3,COM4", "--baud", "115200",
                                               "--files", "PIT=pit.xml,BOOT=boot.bin"}));
    QVector<qint64> scripts;
    for (const QString port : {"COM3", "COM4"}) {
        const QString pidFile = bench.control + "/" + port + ".pid";
        QVERIFY(waitForPath(pidFile));
        scripts << wztest::readFile(pidFile).toLongLong();
    }
    ::kill(pid_t(run->processId()), signalNumber);
    const bool ended = wztest::finishOrKill(*run);
    for (const qint64 pid : scripts) {
        if (!wztest::processEnds(pid))
            ::kill(pid_t(pid), SIGKILL);
    }
    QVERIFY(ended);
    QCOMPARE(run->exitCode(), 255);
    const QByteArray name = wztest::terminationSignalName(signalNumber);
    QByteArray ports;
    for (const QByteArray port : {"COM3", "COM4"})
        ports += "\n\n" + printed + port + ": stopped by " + name + ".\n";
    // The two ports end in either order.
    QCOMPARE(sortedLines(run->readAllStandardError()),
             sortedLines(pitDone + uartStarted + ports + closing + "Stopped by " + name + ".\n" +
                         failed));
}

QTEST_GUILESS_MAIN(tst_runsteps)
#include "tst_runsteps.moc"
