#ifndef FAKESCRIPTS_H
#define FAKESCRIPTS_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

class WzTool;

namespace wztest {

// One recorded call of a fake flashing script.
struct ScriptCall
{
    QStringList argv;
    QString cwd;
    qint64 pid = 0;
};

// The scripts folder beside the test executable, made afresh and removed again, holding fake
// flashing scripts that record every call and behave as control files tell them. The stand-in
// python comes first on PATH while it lives.
//
// Control files are named "<who>.<what>", who being the port (uartFlash.py) or the tag
// (jlinkFlash.py; "query" for the vendor-ID query): out (bytes for standard output), err (bytes
// for standard error), exit (the exit code as text), kill (the script kills itself), hold (it
// waits until the control file "<who>.release" exists), sleep (seconds, as text, that it waits
// before its output), vanish (it removes the vanishing
// python, so that the next start of "python" fails).
class FakeScripts
{
public:
    FakeScripts();
    ~FakeScripts();

    FakeScripts(const FakeScripts &) = delete;
    FakeScripts &operator=(const FakeScripts &) = delete;

    bool isValid() const { return valid; }
    QString scriptsDir() const;
    QString appDir() const;

    void writeUartScript() const;
    void writeJLinkScript() const;
    // Writes a file into the scripts folder (or anywhere, given an absolute path).
    void writeFile(const QString &name, const QByteArray &content) const;

    void setControl(const QString &who, const QString &what, const QByteArray &content = {}) const;
    // Every call so far, in the order the scripts recorded them.
    QVector<ScriptCall> calls() const;

    // PATH holds only a python that answers its version and can vanish afterwards: at once
    // after the version answer when vanishAfterVersion is set, otherwise when a script asks.
    void useVanishingPython(bool vanishAfterVersion);
    // PATH holds no python at all.
    void useNoPython();

private:
    QTemporaryDir control;
    QByteArray savedPath;
    bool valid = false;
};

// The fake scripts and the vanishing python as texts, for a scripts folder of one's own (black-box
// runs of a copied program). The scripts need WZ_FAKE_DIR, the control folder, in their
// environment; "vanish" needs WZ_VANISHING_PYTHON, the python to remove.
QByteArray fakeUartScript();
QByteArray fakeJLinkScript();
// Answers its version, then removes itself when WZ_VANISH_AFTER_VERSION is set; runs
// /usr/bin/python3 for anything else.
QByteArray vanishingPythonScript();
// The control file "<who>.<what>" of a control folder (who hex-encoded, so any port is a name).
QString controlFilePath(const QString &controlDir, const QString &who, const QString &what);
// Every call the fake scripts recorded in a control folder, in order.
QVector<ScriptCall> recordedCalls(const QString &controlDir);

// Writes a whole file, replacing an older one; false when it cannot be written.
bool writeBytes(const QString &path, const QByteArray &content);

// Pumps events as the command line does until the tool no longer runs; false after a minute.
bool waitWhileRunning(WzTool &tool);

// The reason that QProcess gives for a "python" that cannot be started in the current PATH.
QString pythonStartFailure(const QString &workingDir);

} // namespace wztest

#endif // FAKESCRIPTS_H
