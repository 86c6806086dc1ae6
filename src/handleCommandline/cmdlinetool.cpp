#include "cmdlinetool.h"

#include "flashimagehandler.h"
#include "flashtool.h"
#include "messagetext.h"
#include "portname.h"
#include "termination.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QSet>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

QCommandLineOption makeOption(const char *name, const char *description,
                              const char *valueName = nullptr, const char *defaultValue = nullptr)
{
    return QCommandLineOption(QString::fromLatin1(name),
                              QCoreApplication::translate("main", description),
                              QString::fromLatin1(valueName), QString::fromLatin1(defaultValue));
}

// Accepted on the command line, left out of the help text.
QCommandLineOption hiddenFromHelp(QCommandLineOption option)
{
#if QT_VERSION >= QT_VERSION_CHECK(5, 8, 0) && !defined(WZ_QT57_PATHS)
    option.setFlags(QCommandLineOption::HiddenFromHelp);
#else
    option.setHidden(true);
#endif
    return option;
}

} // namespace

CmdLineTool::CmdLineTool() { }

CmdLineTool::~CmdLineTool()
{
    // The image handler stays alive: the flashing tool of this run refers to it until the process
    // ends.
    comPorts.clear();
    tags.clear();
    files.clear();
}

bool CmdLineTool::run(QStringList &arguments)
{
    flashRequested = true;
    const bool parsed = parseCommandLineArgs(arguments);
    if (!parsed || !flashRequested) {
        // A request while the images were staged ended the staging at its next block.
        const bool stopped = reportStopRequest();
        return parsed && !stopped;
    }

    // From here on a request to end the process ends the run in order: its scripts are killed
    // and waited for, and the run fails.
    FlashTool *tool = createFlashTool();
    QObject::connect(watcher.get(), &TerminationWatcher::terminationRequested, tool,
                     &WzTool::abort);
    const bool started = tool->run();
    // A request during the start may have been served before the last script started.
    if (watcher->isRequested())
        tool->abort();
    waitForRun(*tool);
    if (reportStopRequest())
        return false;
    // A run whose ports were started but failed is a failed run too, and so is one that left out
    // an image that was asked for.
    return started && tool->runSucceeded() && !reportSkippedImages();
}

// True, after the line that names it, when the process has been asked to end.
bool CmdLineTool::reportStopRequest() const
{
    if (!watcher || !watcher->isRequested())
        return false;
    qDebug("Stopped by %s.", qUtf8Printable(watcher->requestName()));
    return true;
}

// An image whose tag the partition table lacks was left out with a warning while the others
// were flashed; the end of a run that otherwise succeeded names each again, after the run's
// output, as the reason for its failure. True when there was one.
bool CmdLineTool::reportSkippedImages() const
{
    // What the run wrote is the handler's list of images: a tag given but not in it was skipped.
    const QMap<QString, ImageRecord *> images = imageHandler->getImages();
    bool skipped = false;
    for (int i = 0; i < tags.size(); ++i) {
        if (images.contains(tags.at(i)))
            continue;
        qDebug() << QString("Error: The image '" + files.at(i) +
                            "' was not flashed: the pit XML has no partition '" + tags.at(i) +
                            "'.");
        skipped = true;
    }
    return skipped;
}

// Waits on the tool's events until its run has ended. The end of the last port ends the wait at
// once; the timer writes the UART dot for each full second and makes the loop ask isRunning
// again, so no end can be missed.
void CmdLineTool::waitForRun(FlashTool &tool)
{
    if (!tool.isRunning())
        return;
    QEventLoop loop;
    QObject::connect(&tool, &WzTool::runEnded, &loop, &QEventLoop::quit);
    QTimer second;
    second.setTimerType(Qt::PreciseTimer);
    QObject::connect(&second, &QTimer::timeout, &loop, [this, &loop] {
        if (uart)
            fputs(".", stdout);
        loop.quit();
    });
    second.start(1000);
    while (tool.isRunning())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// The tool lives until the process ends: port processes may still report to it.
FlashTool *CmdLineTool::createFlashTool()
{
    if (uart)
        return new FlashTool(imageHandler, FlashTool::Uart, verify, true, comPorts, baudRate);
    return new FlashTool(imageHandler, FlashTool::JLink, true, true, QStringList(), QString());
}

bool CmdLineTool::parseCommandLineArgs(QStringList &arguments)
{
    QCommandLineParser parser;
    addOptions(parser);

    if (arguments.contains(QStringLiteral("-f")) && !parseCommandLineArgFile(arguments))
        return false;

    processArguments(parser, arguments);
    if (!checkNoStrayWords(parser))
        return false;
    verify = true;

    const bool jlinkGiven = parser.isSet(QStringLiteral("jlink"));
    uart = parser.isSet(QStringLiteral("uart"));
    const bool portGiven = parser.isSet(QStringLiteral("port"));
    if (portGiven) {
        QStringList portValues = parser.values(QStringLiteral("port"));
        if (!parsePortList(portValues)) {
            printParserError("Missing com port numer. provide comport argument in the format "
                             "[--port \"COM1, COM2, COM3\"]");
            return false;
        }
    }
    const bool baudGiven = parser.isSet(QStringLiteral("baud"));
    const bool filesGiven = parser.isSet(QStringLiteral("files"));

    if (!flashRequested)
        return true;

    if (!checkFlashMethod(jlinkGiven, portGiven, baudGiven))
        return false;
    if (uart && !checkPortsDistinct())
        return false;
    const QString terminal = uart ? FlashTool::ownTerminalRefusal(comPorts) : QString();
    if (!terminal.isEmpty()) {
        printQuotedParserError(terminal);
        return false;
    }
    baudRate = parser.value(QStringLiteral("baud"));
    // Every port's script would refuse it, each after the images were staged.
    if (uart && !FlashTool::isValidBaudRate(baudRate)) {
        printParserErrorNaming("baud rate is not a positive whole number in decimal:", baudRate);
        return false;
    }

    if (!filesGiven) {
        printParserError("Missing input files in given options. use --files "
                         "\"TAG1=file1,TAG2=file2,TAG3=file3\" to give the tagname and actual file "
                         "name as a pair.");
        return false;
    }
    QStringList fileValues = parser.values(QStringLiteral("files"));
    if (!parseInputFileList(fileValues))
        return false;

    return loadPitAndImages();
}

void CmdLineTool::addOptions(QCommandLineParser &parser)
{
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
#ifndef Q_OS_WIN
    // Qt's help option answers to "-?" only on Windows; the command line is the same everywhere.
    parser.addOption(hiddenFromHelp(QCommandLineOption(QStringLiteral("?"))));
#endif
    parser.addVersionOption();

    parser.addOption(hiddenFromHelp(
            makeOption("f", "read commandline options from the input file.", "file")));
    parser.addOption(hiddenFromHelp(makeOption("flash", "Invoke Image Flash Tool.")));
    parser.addOption(hiddenFromHelp(makeOption("rdump", "Invoke Ram Dump Tool.")));
    parser.addOption(makeOption("jlink", "Flash images using JLink."));
    parser.addOption(makeOption("uart", "Flash images using UART."));
    parser.addOption(hiddenFromHelp(makeOption("verify", "Verify Image flash.")));
    parser.addOption(makeOption("port", "COM port list (\"COM1,COM2,COM3\").", "comList"));
    parser.addOption(makeOption("baud", "Baudrate of D4UDU.", "baudRate", "115200"));
    parser.addOption(makeOption(
            "files", "input files to flash. Format: --files=\"TAG1=file1,TAG2=file2,TAG3=file3\".",
            "fileList"));
    parser.addOption(
            hiddenFromHelp(makeOption("dir", "destination location for the ram dump.", "dirPath")));
}

// Help, version and the parser's own refusals end the process inside here.
void CmdLineTool::processArguments(QCommandLineParser &parser, const QStringList &arguments)
{
    parser.process(arguments);
#ifndef Q_OS_WIN
    if (parser.isSet(QStringLiteral("?")))
        parser.showHelp(EXIT_SUCCESS);
#endif
}

// A word that belongs to no option is a mistyped command (a blank instead of a comma in a list):
// flashing without it would serve fewer boards than asked for. An empty word carries nothing and
// passes; option files give one for every empty line.
bool CmdLineTool::checkNoStrayWords(const QCommandLineParser &parser)
{
    const QStringList words = parser.positionalArguments();
    for (const QString &word : words) {
        if (!word.isEmpty()) {
            printParserErrorNaming("not an option or an option's value:", word);
            return false;
        }
    }
    return true;
}

// Two scripts on one port would fight over it. Names are compared as the port is opened.
bool CmdLineTool::checkPortsDistinct()
{
    const QStringList names = uartPortNames(comPorts);
    QSet<QString> seen;
    for (int i = 0; i < names.size(); ++i) {
        if (seen.contains(names.at(i))) {
            printParserErrorNaming("com port given twice in --port:", comPorts.at(i));
            return false;
        }
        seen.insert(names.at(i));
    }
    return true;
}

bool CmdLineTool::checkFlashMethod(bool jlinkGiven, bool portGiven, bool baudGiven)
{
    if (jlinkGiven && uart) {
        printParserError("provide only one flash method. Both '--jlink'  & '--uart' are given in "
                         "the commandline");
        return false;
    }
    if (!jlinkGiven && !uart) {
        printParserError("Missing Flash method option [--jlink|--uart] ");
        return false;
    }
    if (uart)
        return checkforUartPrerequesites(portGiven, baudGiven);
    // J-Link needs neither a port nor a baud rate.
    return true;
}

bool CmdLineTool::checkforUartPrerequesites(bool portGiven, bool baudGiven)
{
    if (!portGiven) {
        printParserError("Missing comport number in the given options ");
        return false;
    }
    if (!baudGiven) {
        printParserError("Missing baudrate in the given options ");
        return false;
    }
    return true;
}

bool CmdLineTool::parsePortList(QStringList &portValues)
{
    if (portValues.isEmpty())
        return false;
    const QStringList names = portValues.join(',').remove('"').split(',');
    for (const QString &name : names)
        comPorts.append(name.trimmed());
    return true;
}

bool CmdLineTool::parseInputFileList(QStringList &fileValues)
{
    const QStringList pairs = fileValues.join(',').remove('"').split(',');
    for (const QString &pair : pairs) {
        const QStringList pieces = pair.split('=');
        if (pieces.size() != 2) {
            printParserError("Invalid --files option. use --files "
                             "\"TAG1=file1,TAG2=file2,TAG3=file3\" to give the image files");
            return false;
        }
        tags.append(pieces.at(0).trimmed());
        files.append(pieces.at(1).trimmed());
    }
    return true;
}

bool CmdLineTool::loadPitAndImages()
{
    const int pitIndex = tags.indexOf(QStringLiteral("PIT"));
    if (pitIndex < 0) {
        printParserError("Missing pit XML in the commandline '--files' option.");
        return false;
    }

    // Held from the first write (PIT.bin) until the tool goes with the process's end.
    if (!folderLock.acquire()) {
        qDebug("%s", qUtf8Printable(folderLock.refusalMessage()));
        return false;
    }
    if (!FlashTool::checkFlashScript(uart ? FlashTool::Uart : FlashTool::JLink, true))
        return false;
    imageHandler = new FlashImageHandler(true);
    if (!imageHandler->loadPit(files.at(pitIndex)))
        return false;
    qDebug() << "PIT binary file generated ...";
    // Staging a large image takes a while; a request to end is served at its copy's next block.
    watcher.reset(new TerminationWatcher());

    // Only the first "PIT" pair is the partition table; a later one is an image like any other.
    tags.removeAt(pitIndex);
    files.removeAt(pitIndex);
    return imageHandler->addImages(tags, files) && imageHandler->checkLayout();
}

void CmdLineTool::printParserError(const char *message)
{
    qDebug() << "Parser Error: " << message;
}

void CmdLineTool::printParserErrorNaming(const char *message, const QString &word)
{
    qDebug() << "Parser Error: " << message << shortenedWord(word);
}

void CmdLineTool::printQuotedParserError(const QString &message)
{
    qDebug() << "Parser Error: " << message;
}
