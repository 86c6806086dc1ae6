#ifndef FLASHTOOL_H
#define FLASHTOOL_H

#include "wztool.h"

#include <QHash>

class FlashImageHandler;
class ImageRecord;

// The flashing tool of one run: UART (one script process per port, in parallel) or J-Link (one
// script process per image, one after the other).
class FlashTool : public WzTool
{
public:
    enum FlashMethod { JLink = 0, Uart = 1 };

    FlashTool(FlashImageHandler *imageHandler, int method, bool verify, bool commandLine,
              QStringList comPorts, QString baudRate);
    ~FlashTool() override;

    bool isRunning() override;
    bool run() override;

    bool flashUart();
    bool flashJLink();

    void onUartProcessFinished();
    void onJLinkProcessFinished();

    // The refusal of the first port of the list that is the terminal this program runs in,
    // naming it; empty when there is none.
    static QString ownTerminalRefusal(const QStringList &ports);
    // The logs folder beside the executable, which every run empties first.
    static QString logsFolder();
    // False after naming the script that runs of the method start when the scripts folder lacks
    // it, so that the front ends refuse before they stage anything. A missing scripts folder is
    // left to the run's own check, in its place after the Python check.
    static bool checkFlashScript(int method, bool commandLine);

    // A script's standard output as text, up to its first NUL byte.
    static QString scriptOutput(const QByteArray &bytes);
    // What a script started by startScript printed, as text up to its first NUL byte and cut to
    // the last OutputTail::defaultLimit bytes (who names it in the line that says so). Its
    // output is forgotten then.
    QString takeScriptOutput(QProcess &process, const QString &who);
    // Whether uartFlash.py takes the text as its baud rate: a positive whole number in decimal,
    // with white space around it allowed (Python's int() with a check for > 0).
    static bool isValidBaudRate(const QString &baudRate);

private:
    bool findJLink();
    // What jlinkFlash.py would refuse only when its image's turn comes, after PIT.bin and the
    // images before it are on the board, is refused before anything is run, in the script's
    // words.
    bool checkJLinkImages();
    // The file that jlinkFlash.py is given for the image of the tag.
    static QString jlinkImageFile(const QString &tag, const ImageRecord &record);
    bool queryVendorId();
    bool checkVendorId();
    bool runJLinkScript(QString tag, QString file, QString size, QString address);

    // After an abort: the run ends without these ports; false when no started port is left.
    bool stopStartingPorts(quint16 notStarted);
    void onUartProcessFailedToStart(QProcess *process, QString port);
    void countOffPort(QProcess *process, bool succeeded);
    // Python answers, the scripts folder and the script in it exist; scripts gets the folder.
    bool checkScriptPrerequisites(const QString &script, QString &scripts);
    static QString flashScript(int method);
    // False after naming the script when it is missing.
    static bool scriptPresent(const QString &path, bool commandLine);
    void startScript(QProcess *process, const QStringList &arguments);
    void endJLinkProgress();
    // What a port's script printed, then, for a script that this run stopped, a line that names
    // the port and the reason; or, when it failed by itself and printed nothing, a line that
    // names the port and how its script ended.
    QString portOutput(QProcess &process);

    // True when the script started, ended by itself and answered exit code 0.
    static bool scriptSucceeded(const QProcess &process);

    // Counts the port handlers on the stack while they last.
    struct HandlerScope
    {
        explicit HandlerScope(int &depth) : depth(depth) { ++depth; }
        ~HandlerScope() { --depth; }
        int &depth;
    };

    bool verify;
    int method;
    FlashImageHandler *imageHandler;
    QString jlinkDir;
    bool jlinkScriptDone;
    int handlerDepth = 0;
    // The port of each running UART script.
    QHash<QProcess *, QString> processPorts;
    // What each script started by startScript has printed so far, read as it comes.
    QHash<QProcess *, OutputTail> outputs;
};

#endif // FLASHTOOL_H
