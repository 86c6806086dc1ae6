#include "fakescripts.h"

#include "testsupport.h"
#include "wztool.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

namespace wztest {

namespace {

// Shared by both fake scripts: records the call, then behaves as the control files say.
const char fakeScriptBody[] = R"PY(
import json, os, signal, sys, time

control = os.environ["WZ_FAKE_DIR"]
record = json.dumps({"argv": sys.argv, "cwd": os.getcwd(), "pid": os.getpid()}) + "\n"
fd = os.open(os.path.join(control, "calls.jsonl"), os.O_WRONLY | os.O_APPEND | os.O_CREAT)
os.write(fd, record.encode("utf-8"))
os.close(fd)

key = who.encode("utf-8").hex()
def control_path(what):
    return os.path.join(control, key + "." + what)
def read_control(what):
    path = control_path(what)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()

if read_control("vanish") is not None:
    os.remove(os.environ["WZ_VANISHING_PYTHON"])
if read_control("hold") is not None:
    while not os.path.exists(control_path("release")):
        time.sleep(0.01)
pause = read_control("sleep")
if pause:
    time.sleep(float(pause))
out = read_control("out")
if out:
    sys.stdout.buffer.write(out)
    sys.stdout.flush()
err = read_control("err")
if err:
    sys.stderr.buffer.write(err)
    sys.stderr.flush()
if read_control("kill") is not None:
    os.kill(os.getpid(), signal.SIGKILL)
code = read_control("exit")
sys.exit(int(code) if code else 0)
)PY";

const char uartWho[] = R"PY(import sys
who = [a for a in sys.argv if a.startswith("--port=")][0][len("--port="):]
)PY";

const char jlinkWho[] = R"PY(import sys
who = "query" if sys.argv[1] == "VendorId" else sys.argv[5]
)PY";

const char vanishingPython[] = R"SH(#!/bin/bash
if [ "$#" -eq 1 ] && [ "$1" = "--version" ]; then
    printf 'Python 3.11.2\n'
    if [ -n "$WZ_VANISH_AFTER_VERSION" ]; then /bin/rm -f -- "$0"; fi
    exit 0
fi
exec /usr/bin/python3 "$@"
)SH";

} // namespace

QByteArray fakeUartScript()
{
    // The prefix defines who, which the shared body reads, and it runs first; without a "--port="
    // argument the indexing raises before any call is recorded.
    return QByteArray(uartWho) + fakeScriptBody;
}

QByteArray fakeJLinkScript()
{
    // When argv[1] is "VendorId" the control files use who "query"; otherwise the sixth argv entry
    // is who.
    return QByteArray(jlinkWho) + fakeScriptBody;
}

QByteArray vanishingPythonScript()
{
    return vanishingPython;
}

QString controlFilePath(const QString &controlDir, const QString &who, const QString &what)
{
    // Hex makes any port usable as a file name: who "COM1" and what "out" give "434f4d31.out", the
    // same key the script builds with who.encode("utf-8").hex().
    return controlDir + "/" + who.toUtf8().toHex() + "." + what;
}

QVector<ScriptCall> recordedCalls(const QString &controlDir)
{
    QVector<ScriptCall> result;
    // A missing file reads as empty and gives no calls; the newline after the last record leaves
    // an empty part, which is skipped.
    const QList<QByteArray> lines = readFile(controlDir + "/calls.jsonl").split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        ScriptCall call;
        for (const QJsonValue &value : object.value("argv").toArray())
            call.argv << value.toString();
        call.cwd = object.value("cwd").toString();
        call.pid = qint64(object.value("pid").toDouble());
        result << call;
    }
    return result;
}

namespace {

// Removes what stands at the place of the scripts folder: the folder, or a plain file.
void removeScripts(const QString &path)
{
    if (QFileInfo(path).isDir())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

} // namespace

FakeScripts::FakeScripts() : savedPath(qgetenv("PATH"))
{
    // Whatever stands at the scripts path is removed first, so the folder starts empty.
    removeScripts(scriptsDir());
    // On failure valid stays false and the environment is left as it was.
    if (!control.isValid() || !QDir().mkpath(scriptsDir()))
        return;
    qputenv("WZ_FAKE_DIR", control.path().toUtf8());
    qputenv("WZ_REAL_PYTHON", QByteArrayLiteral(WZ_HOST_PYTHON3));
    // The standins come first, so their python is found before any other on the saved PATH.
    qputenv("PATH", standinsDir().toUtf8() + ":" + savedPath);
    // These are cleared so that values already in the process environment do not carry into this
    // fixture.
    qunsetenv("WZ_PY_VERSION");
    qunsetenv("WZ_PY_VERSION_MODE");
    qunsetenv("WZ_VANISH_AFTER_VERSION");
    valid = true;
}

FakeScripts::~FakeScripts()
{
    // Only PATH is restored; the other variables set by this class stay in the environment.
    qputenv("PATH", savedPath);
    removeScripts(scriptsDir());
}

QString FakeScripts::appDir() const
{
    return QCoreApplication::applicationDirPath();
}

QString FakeScripts::scriptsDir() const
{
    return appDir() + "/scripts";
}

void FakeScripts::writeUartScript() const
{
    writeFile("uartFlash.py", fakeUartScript());
}

void FakeScripts::writeJLinkScript() const
{
    writeFile("jlinkFlash.py", fakeJLinkScript());
}

void FakeScripts::writeFile(const QString &name, const QByteArray &content) const
{
    // Absolute names bypass the scripts folder, which is how setControl and useVanishingPython
    // write into the control folder.
    writeBytes(QDir::isAbsolutePath(name) ? name : scriptsDir() + "/" + name, content);
}

void FakeScripts::setControl(const QString &who, const QString &what,
                             const QByteArray &content) const
{
    writeFile(controlFilePath(control.path(), who, what), content);
}

QVector<ScriptCall> FakeScripts::calls() const
{
    return recordedCalls(control.path());
}

void FakeScripts::useVanishingPython(bool vanishAfterVersion)
{
    const QString bin = control.path() + "/vanishing";
    QDir().mkpath(bin);
    const QString python = bin + "/python";
    writeFile(python, vanishingPython);
    // The owner execute bit is what lets a PATH lookup run the script.
    QFile::setPermissions(python, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("WZ_VANISHING_PYTHON", python.toUtf8());
    if (vanishAfterVersion)
        qputenv("WZ_VANISH_AFTER_VERSION", "1");
    // PATH is replaced, not extended, so nothing else on the old PATH is found until the
    // destructor restores it.
    qputenv("PATH", bin.toUtf8());
}

void FakeScripts::useNoPython()
{
    const QString bin = control.path() + "/empty";
    QDir().mkpath(bin);
    // An empty folder as the whole PATH makes every lookup of python fail.
    qputenv("PATH", bin.toUtf8());
}

bool writeBytes(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // Unlike the writeFile of testsupport, this makes no missing folders.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
            file.write(content) == content.size();
}

bool waitWhileRunning(WzTool &tool)
{
    QElapsedTimer timer;
    timer.start();
    while (tool.isRunning()) {
        // Gives up after 60 seconds, and the tool may still be running then.
        if (timer.elapsed() > 60000)
            return false;
        // Without pumping events, nothing the tool receives through the event loop would reach it;
        // the 2 ms sleep keeps the loop from spinning at full speed.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(2);
    }
    return true;
}

QString pythonStartFailure(const QString &workingDir)
{
    QProcess probe;
    probe.setWorkingDirectory(workingDir);
    probe.start(QStringLiteral("python"), {QStringLiteral("--version")}, QIODevice::ReadWrite);
    // Waits for the start attempt to succeed or fail, so that errorString then reflects its
    // outcome.
    probe.waitForStarted();
    return probe.errorString();
}

} // namespace wztest
