#include "processgroup.h"

#include <QTimer>

#include <windows.h>

namespace {

// The system's text for an error code, as FormatMessage gives it, without the closing line break.
QString systemMessage(DWORD code)
{
    wchar_t *buffer = nullptr;
    const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    QString text = length ? QString::fromWCharArray(buffer, int(length)).trimmed()
                          : "error " + QString::number(code);
    if (buffer)
        LocalFree(buffer);
    return text;
}

} // namespace

// Created suspended: ScriptJob::add puts it into the run's job before it can start anything of
// its own (a launcher python.exe starts the real interpreter at once), and then lets it run.
ScriptProcess::ScriptProcess(QObject *parent) : QProcess(parent)
{
    setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *arguments) {
        arguments->flags |= CREATE_SUSPENDED;
    });
}

ScriptProcess::~ScriptProcess() { }

// Not called on Windows.
void ScriptProcess::setupChildProcess() { }

// The job, not a list of groups, ends the scripts on Windows.
void ScriptProcess::noteStarted() { }

void ScriptProcess::failStart(const QString &reason)
{
    // Ended without its own signals: its end is reported as the failed start, not as a crash.
    const bool wasBlocked = blockSignals(true);
    kill();
    waitForFinished(-1);
    blockSignals(wasBlocked);
    setErrorString(reason);
    // Later, as QProcess reports a failed start: the caller has finished its start by then.
    QTimer::singleShot(0, this, [this] { emit errorOccurred(QProcess::FailedToStart); });
}

// What the script started is ended with the run's job.
void killScriptTree(QProcess *process)
{
    process->kill();
}

void killRunningScriptGroups() { }

// A process ended from outside, or by an exception, has an exit code that reads best in
// hexadecimal (0xC0000005).
QString crashDescription(const QProcess &process)
{
    return "crashed with exit code 0x" +
            QString::number(quint32(process.exitCode()), 16).toUpper().rightJustified(8, '0');
}

ScriptJob::ScriptJob()
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) {
        failure = systemMessage(GetLastError());
        return;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    ZeroMemory(&limits, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        failure = systemMessage(GetLastError());
        CloseHandle(job);
        return;
    }
    handle = job;
}

ScriptJob::~ScriptJob()
{
    if (handle)
        CloseHandle(HANDLE(handle));
}

void ScriptJob::add(QProcess *process)
{
    if (process->state() == QProcess::NotRunning)
        return;
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    // Qt 5 hands out the process's PROCESS_INFORMATION here, with the handle of its first thread.
    const PROCESS_INFORMATION *created = process->pid();
    QT_WARNING_POP
    ScriptProcess *script = dynamic_cast<ScriptProcess *>(process);
    if (!created || !script)
        return;
    if (!handle) {
        script->failStart("cannot make the job that holds the run's scripts: " + failure);
        return;
    }
    if (!AssignProcessToJobObject(HANDLE(handle), created->hProcess)) {
        script->failStart("cannot put the script into the run's job: " +
                          systemMessage(GetLastError()));
        return;
    }
    if (ResumeThread(created->hThread) == DWORD(-1))
        script->failStart("cannot let the script run: " + systemMessage(GetLastError()));
}

void ScriptJob::killAll()
{
    if (handle)
        TerminateJobObject(HANDLE(handle), 1);
}
