#ifndef CMDLINETOOL_H
#define CMDLINETOOL_H

#include <QString>
#include <QStringList>

class FlashImageHandler;

// The headless front end: options (or an option file), checks, PIT and images, the flashing run
// and the wait for its script processes.
class CmdLineTool
{
public:
    CmdLineTool();
    ~CmdLineTool();

    bool run(QStringList &arguments);

    bool parseCommandLineArgs(QStringList &arguments);
    bool parsePortList(QStringList &portValues);
    bool checkforUartPrerequesites(bool portGiven, bool baudGiven);
    bool parseInputFileList(QStringList &fileValues);
    bool parseCommandLineArgFile(QStringList &arguments);

private:
    QStringList comPorts;
    QString baudRate;
    QStringList tags;
    QStringList files;
    bool flashRequested = false;
    bool uart = false;
    bool verify = false;
    FlashImageHandler *imageHandler = nullptr;
};

#endif // CMDLINETOOL_H
