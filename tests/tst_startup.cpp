#include "testsupport.h"

#include <QtTest>

#include <csignal>

// Black-box checks of how the program starts and ends on the command line.
class tst_startup : public QObject
{
    Q_OBJECT
private slots:
    void versionAndHelp_data();
    void versionAndHelp();
    void endings_data();
    void endings();
    void noEmptyLineWithoutStandardError_data();
    void noEmptyLineWithoutStandardError();
    void windowLeavesWhenAskedToEnd_data();
    void windowLeavesWhenAskedToEnd();
    void windowWithoutDisplay_data();
    void windowWithoutDisplay();
};

namespace {

// The help text lists the shown options only; -f, --flash, --rdump, --verify, --dir and the "-?"
// alias are accepted but stay out of it.
QByteArray helpText(const QString &programPath)
{
    return "Usage: " + programPath.toUtf8() +
            " [options]\n"
            "\n"
            "Options:\n"
            "  -h, --help          Displays help on commandline options.\n"
            "  --help-all          Displays help including Qt specific options.\n"
            "  -v, --version       Displays version information.\n"
            "  --jlink             Flash images using JLink.\n"
            "  --uart              Flash images using UART.\n"
            "  --port <comList>    COM port list (\"COM1,COM2,COM3\").\n"
            "  --baud <baudRate>   Baudrate of D4UDU.\n"
            "  --files <fileList>  input files to flash. Format:\n"
            "                      --files=\"TAG1=file1,TAG2=file2,TAG3=file3\".\n";
}

// Whether the process has a handler of its own for the signal: then it no longer ends by it.
bool catchesSignal(qint64 pid, int signal)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            const quint64 mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask >> (signal - 1)) & 1;
        }
    }
    return false;
}

} // namespace

void tst_startup::versionAndHelp_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("help");
    QTest::newRow("--version") << QStringList{"--version"} << false;
    QTest::newRow("-v") << QStringList{"-v"} << false;
    QTest::newRow("-version") << QStringList{"-version"} << false;
    QTest::newRow("version wins over other options")
            << QStringList{"--uart", "--version", "--help"} << false;
    QTest::newRow("--help") << QStringList{"--help"} << true;
    QTest::newRow("-h") << QStringList{"-h"} << true;
    QTest::newRow("-?") << QStringList{"-?"} << true;
    QTest::newRow("-help") << QStringList{"-help"} << true;
    QTest::newRow("help before any check") << QStringList{"--jlink", "--uart", "-h"} << true;
}

void tst_startup::versionAndHelp()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, help);
    wztest::Sandbox sandbox;
    QVERIFY(sandbox.isValid());
    const wztest::RunResult result = sandbox.run(arguments);
    QCOMPARE(result.crashed, false);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out,
             "\n" + (help ? helpText(sandbox.executable()) : QByteArray("WZFlashTool 1.0\n")));
    QCOMPARE(result.err, QByteArray());
}

void tst_startup::endings_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expectedErr");
    QTest::addColumn<int>("expectedExit");

    // The parser's own refusals end the process at once, with its text and status 1.
    QTest::newRow("unknown option")
            << QStringList{"-x"} << QByteArray("WZFlashTool: Unknown option 'x'.\n") << 1;
    QTest::newRow("unknown among good ones")
            << QStringList{"--uart", "--port", "COM3", "--bogus"}
            << QByteArray("WZFlashTool: Unknown option 'bogus'.\n") << 1;
    QTest::newRow("upper-case -F") << QStringList{"-F", "opts.txt"}
                                   << QByteArray("WZFlashTool: Unknown option 'F'.\n") << 1;
    QTest::newRow("value after a flag")
            << QStringList{"--uart=1"}
            << QByteArray("WZFlashTool: Unexpected value after '--uart'.\n") << 1;
    QTest::newRow("missing value")
            << QStringList{"--jlink", "--port"}
            << QByteArray("WZFlashTool: Missing value after '--port'.\n") << 1;

    // A refusal by the program's own checks ends with main's failure line and status -1. Any
    // argument at all selects the command line, even one that no option uses.
    const QByteArray noMethod("Parser Error:  Missing Flash method option [--jlink|--uart] \n"
                              "Flashig failed!\n");
    QTest::newRow("a plain word")
            << QStringList{"hello"}
            << QByteArray("Parser Error:  not an option or an option's value: \"hello\"\n"
                          "Flashig failed!\n")
            << 255;
    QTest::newRow("an empty argument") << QStringList{""} << noMethod << 255;
    QTest::newRow("inert options only")
            << QStringList{"--verify", "--flash", "--rdump", "--dir", "x"} << noMethod << 255;
}

void tst_startup::endings()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expectedErr);
    QFETCH(int, expectedExit);
    wztest::Sandbox sandbox;
    QVERIFY(sandbox.isValid());
    const wztest::RunResult result = sandbox.run(arguments);
    QCOMPARE(result.crashed, false);
    QCOMPARE(result.exitCode, expectedExit);
    QCOMPARE(result.out, QByteArray("\n"));
    QCOMPARE(result.err, expectedErr);
}

void tst_startup::noEmptyLineWithoutStandardError_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("expectedExit");
    QTest::addColumn<QByteArray>("expectedOut");
    QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("WZFlashTool 1.0\n");
    QTest::newRow("refusal") << QStringList{"--uart"} << 255 << QByteArray();
}

// Without a usable standard error there is no console to attach to: the empty line is not
// written, and the run goes on all the same.
void tst_startup::noEmptyLineWithoutStandardError()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, expectedExit);
    QFETCH(QByteArray, expectedOut);
    wztest::Sandbox sandbox;
    QVERIFY(sandbox.isValid());
    QProcess process;
    process.setProcessEnvironment(sandbox.environment());
    process.setWorkingDirectory(sandbox.root());
    process.start("/bin/sh",
                  QStringList{"-c", "exec \"$0\" \"$@\" 2>&-", sandbox.executable()} + arguments);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), expectedExit);
    QCOMPARE(process.readAllStandardOutput(), expectedOut);
}

void tst_startup::windowLeavesWhenAskedToEnd_data()
{
    wztest::addTerminationSignalRows();
}

// Asked to end by the system, the window leaves as after "Yes, abort": status 0, settings written.
void tst_startup::windowLeavesWhenAskedToEnd()
{
    QFETCH(int, signalNumber);
    wztest::Sandbox sandbox;
    QVERIFY(sandbox.isValid());
    QProcessEnvironment env = sandbox.environment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(sandbox.root());
    process.start(sandbox.executable(), QStringList());
    QVERIFY(process.waitForStarted(30000));
    // Signalled before its handler is in place, the program would simply die.
    QTRY_VERIFY_WITH_TIMEOUT(catchesSignal(process.processId(), signalNumber), 30000);
    QCOMPARE(::kill(pid_t(process.processId()), signalNumber), 0);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QSettings settings(sandbox.root() + "/config/Orvanta/WZFlashTool.conf", QSettings::IniFormat);
    QVERIFY(settings.contains("1.0/geometry"));
    QCOMPARE(settings.value("1.0/saveRestoreImages").toString(), QString("true"));
}

void tst_startup::windowWithoutDisplay_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("cause");
    QTest::newRow("no platform chosen") << QString() << "DISPLAY is not set";
    QTest::newRow("xcb") << "xcb"
                         << "DISPLAY is not set, QT_QPA_PLATFORM is \"xcb\"";
    QTest::newRow("Wayland, then xcb")
            << "wayland;xcb"
            << "WAYLAND_DISPLAY is not set, DISPLAY is not set, QT_QPA_PLATFORM is \"wayland;xcb\"";
}

// Started over SSH without a display: one line that says why and what works without one,
// status 1, no abort.
void tst_startup::windowWithoutDisplay()
{
    QFETCH(QString, platform);
    QFETCH(QString, cause);
    wztest::Sandbox sandbox;
    QVERIFY(sandbox.isValid());
    QProcessEnvironment env = sandbox.environment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM"})
        env.remove(name);
    if (!platform.isEmpty())
        env.insert("QT_QPA_PLATFORM", platform);

    const wztest::RunResult result = sandbox.run(QStringList(), env);

    QVERIFY(!result.crashed);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(QString::fromLocal8Bit(result.err),
             "WZFlashTool: the window needs a display, and none was found (" + cause +
                     "). Use --uart or --jlink to flash without one (--help lists the options).\n");
    QVERIFY(!QFileInfo::exists(sandbox.root() + "/config/Orvanta/WZFlashTool.conf"));
}

QTEST_GUILESS_MAIN(tst_startup)
#include "tst_startup.moc"
