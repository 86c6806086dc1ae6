#ifndef PROCESSGROUP_H
#define PROCESSGROUP_H

#include <QProcess>

// The process of a flashing script (or of the Python check, or of the RAM dump's batch). What the
// script starts (the J-Link Commander, say) must not outlive a kill of the script, and nothing of
// it may outlive the program: on POSIX the script leads a process group of its own, which
// killScriptTree kills as a whole, and on Linux it is killed when the program dies however it
// dies; on Windows it is created suspended and runs only once ScriptJob::add has put it into the
// run's job.
class ScriptProcess : public QProcess
{
public:
    explicit ScriptProcess(QObject *parent = nullptr);
    ~ScriptProcess() override;

    // Called by ScriptJob::add right after the start.
    void noteStarted();
#ifdef Q_OS_WIN
    // Ends a started script that could not be put under the run's control, and reports it, a
    // little later, as a script that failed to start, for the reason given.
    void failStart(const QString &reason);
#endif

protected:
    void setupChildProcess() override;

private:
    void onEnded();

    // The process group this script leads while it runs (POSIX), 0 while none.
    qint64 group = 0;
};

// Kills a script started as a ScriptProcess together with the processes of its group.
void killScriptTree(QProcess *process);

// Kills the process groups of every script that runs at this moment. Async-signal-safe: the
// handler that ends the program on a second stop request calls it, so that the scripts, which are
// not in the terminal's process group, end with the program. Nothing on Windows, where the job
// ends them.
void killRunningScriptGroups();

// How a script that crashed was ended, as words that follow "the flashing script": on POSIX the
// signal that ended it ("was ended by signal 9 (SIGKILL)"), on Windows its exit code.
QString crashDescription(const QProcess &process);

// The scripts of one run and whatever they start. On Windows a job object that ends every process
// in it when it is closed: by killAll, when the run's tool goes, and when the program ends
// however it ends. Nothing on POSIX, where killScriptTree reaches a script's group.
class ScriptJob
{
public:
    ScriptJob();
    ~ScriptJob();
    ScriptJob(const ScriptJob &) = delete;
    ScriptJob &operator=(const ScriptJob &) = delete;

    // Puts a script just started as a ScriptProcess into the job and only then lets it run, so
    // that what it starts belongs to the job too. A script that cannot be put into the job is
    // ended and fails its start, with the system's reason (see ScriptProcess::failStart).
    void add(QProcess *process);
    // Ends every process of the job.
    void killAll();

private:
    void *handle = nullptr;
    // Why the job could not be made, when it could not (Windows).
    QString failure;
};

#endif // PROCESSGROUP_H
