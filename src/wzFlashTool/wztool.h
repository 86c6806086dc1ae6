#ifndef WZTOOL_H
#define WZTOOL_H

#include "processgroup.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVector>

// The end of what a script prints, in a memory that does not grow with the output: past the
// limit the oldest bytes are dropped and counted. Bytes after the first NUL are never shown, so
// they are not kept either.
class OutputTail
{
public:
    static const int defaultLimit = 1024 * 1024;

    explicit OutputTail(int limit = defaultLimit) : limit(limit) { }

    void append(const QByteArray &bytes);
    // The kept bytes as UTF-8 text, after a line that says how many were left out, when any were;
    // who names the script's port or image in that line.
    QString text(const QString &who) const;

private:
    QByteArray kept;
    qint64 dropped = 0;
    bool ended = false;
    int limit;
};

// Base of the flashing tool: mode, ports and baud rate, progress counters, the running script
// processes, the message channel, the Python check and the scripts folder.
class WzTool : public QObject
{
    Q_OBJECT
public:
    enum TextColor { Red = 0, Green = 1, Default = 2 };

    WzTool(int toolType, QStringList comPorts, QString baudRate, bool commandLine);
    ~WzTool() override;

    void printMsg(QString msg, TextColor color);
    // The same channel for a check that runs before any tool exists.
    static void printMsg(const QString &msg, TextColor color, bool commandLine);
    void setLogColor(QString color);
    void setProgress(int value);
    void flashingFinished(bool success);

    void addProcess(QProcess *process);
    void removeProcess(QProcess *process);
    // Kills every listed script with what it started, and keeps this run from starting any
    // further one.
    void abort();

    // False without a message when a stop has been requested meanwhile.
    bool checkPython();
    QString scriptsDir();

    QString getBaudRate();
    QStringList getComPorts();

    virtual bool isRunning() = 0;
    virtual bool run() = 0;

    // Whether the last run has ended and every part of it succeeded: each port's script (UART)
    // or each script run (J-Link) ended by itself with exit code 0. False while a run is going on.
    bool runSucceeded();

signals:
    // A run has ended, once per run: a UART run when its last port has been counted off (or when
    // run returns false with no port running), a J-Link run when run returns. A front end that
    // waits for the run can stop waiting at once instead of at its next poll of isRunning.
    void runEnded();

protected:
    int toolType;
    QStringList comPorts;
    QString baudRate;
    bool commandLine;
    quint16 runningPorts;
    quint16 progressStep;
    quint16 progress;
    QVector<QProcess *> processes;
    // Every script of this tool's runs belongs to it (see ScriptJob).
    ScriptJob scriptJob;
    // Outcome of the current or last run, kept by the runners (see runSucceeded).
    bool runOk;
    // Set by abort, cleared when a run starts: the runners check it before each script start.
    bool aborted = false;
    // Why abort was called, as the end of "stopped by ...": the request's signal, or the
    // user's abort.
    QString stopReason;
    // Whether the run has been aborted or the process asked to end: no script may start then.
    bool stopRequested() const;
};

#endif // WZTOOL_H
