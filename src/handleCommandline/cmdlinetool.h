#ifndef CMDLINETOOL_H
#define CMDLINETOOL_H

#include "appfolderlock.h"

#include <QString>
#include <QStringList>

#include <memory>

class FlashImageHandler;
class FlashTool;
class QFile;
class QCommandLineParser;
class TerminationWatcher;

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
    friend class tst_cmdline;

    static bool readOptionFileWords(QFile &file, const QString &fileName, QStringList &words);
    static void addOptions(QCommandLineParser &parser);
    static void processArguments(QCommandLineParser &parser, const QStringList &arguments);
    static bool checkNoStrayWords(const QCommandLineParser &parser);
    bool checkPortsDistinct();
    bool checkFlashMethod(bool jlinkGiven, bool portGiven, bool baudGiven);
    bool loadPitAndImages();
    FlashTool *createFlashTool();
    void waitForRun(FlashTool &tool);
    bool reportSkippedImages() const;
    bool reportStopRequest() const;

    // Every refusal is one "Parser Error: " line on the debug channel. A fixed text goes in as it
    // is; a text composed with a user's name goes in quoted, so that odd characters stay visible.
    static void printParserError(const char *message);
    static void printQuotedParserError(const QString &message);
    // A fixed text followed by the word it is about, the word quoted.
    static void printParserErrorNaming(const char *message, const QString &word);

    QStringList comPorts;
    QString baudRate;
    QStringList tags;
    QStringList files;
    bool flashRequested = false;
    bool uart = false;
    bool verify = false;
    FlashImageHandler *imageHandler = nullptr;
    AppFolderLock folderLock;
    // Made before the images are staged: from then on a request to end the process ends the
    // run in order.
    std::unique_ptr<TerminationWatcher> watcher;
};

#endif // CMDLINETOOL_H
