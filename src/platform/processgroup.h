#ifndef PROCESSGROUP_H
#define PROCESSGROUP_H

#include <QProcess>

// The process of a flashing script. What the script starts (the J-Link Commander, say) must not
// outlive a kill of the script: on POSIX the script leads a process group of its own, which
// killScriptTree kills as a whole; on Windows the run's ScriptJob holds it.
class ScriptProcess : public QProcess
{
public:
    explicit ScriptProcess(QObject *parent = nullptr);

protected:
    void setupChildProcess() override;
};

// Kills a script started as a ScriptProcess together with the processes of its group.
void killScriptTree(QProcess *process);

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

    // Puts a started script into the job; what it starts from then on belongs to the job too.
    void add(QProcess *process);
    // Ends every process of the job.
    void killAll();

private:
    void *handle = nullptr;
};

#endif // PROCESSGROUP_H
