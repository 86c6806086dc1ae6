#ifndef TERMINATION_H
#define TERMINATION_H

#include <QObject>
#include <QString>

// A write to a closed pipe (a reader of the output that went away) fails with an error instead
// of ending the process. Nothing to do where there are no such signals.
void ignoreBrokenPipe();

// Turns the platform's requests to end the process into a Qt signal on the main thread: SIGINT,
// SIGTERM, SIGHUP and SIGQUIT on POSIX (one that was ignored when the watcher was made, as under
// nohup, stays ignored); Ctrl+C, Ctrl+Break and the closing of the console on Windows.
// While a watcher lives these requests no longer end the process by themselves; its owner ends
// the run in order instead. One watcher at a time, made and destroyed on the main thread, with an
// application object in place. It also applies ignoreBrokenPipe.
// A second request that comes a second or more after the first, while the process still runs,
// ends it at once with the platform's default action, after killing the running scripts' process
// groups.
class TerminationWatcher : public QObject
{
    Q_OBJECT
public:
    explicit TerminationWatcher(QObject *parent = nullptr);
    ~TerminationWatcher() override;

    // Whether a request has come since the watcher was made, also one not yet delivered as
    // terminationRequested (events have not been processed since).
    bool isRequested() const;

    // Whether the live watcher, if there is one, has seen a request, delivered or not yet: the
    // runners ask it before every script start.
    static bool requestPending();

    // The name of the first request since the watcher was made ("SIGINT", "SIGTERM", "SIGHUP",
    // "SIGQUIT";
    // on Windows "Ctrl+C", "Ctrl+Break", "console close", "log-off", "shutdown"); empty while none
    // has come.
    QString requestName() const;
    // requestName of the live watcher; empty when there is none.
    static QString pendingRequestName();

signals:
    // Emitted once for each delivery of requests; several close together may come as one.
    void terminationRequested();

private slots:
    void onRequest();

private:
    // Whether the handlers are in place (they may not be, when the platform refused them).
    bool watching = false;
    QObject *notifier = nullptr;
};

#endif // TERMINATION_H
