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

    // A script's standard output as text, up to its first NUL byte.
    static QString scriptOutput(const QByteArray &bytes);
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
    void startScript(QProcess *process, const QStringList &arguments);
    void endJLinkProgress();
    // What a port's script printed, or, when it failed and printed nothing, a line that names the
    // port and how its script ended.
    QString portOutput(QProcess &process) const;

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
};

#endif // FLASHTOOL_H
