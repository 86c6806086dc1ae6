#include "flashtool.h"

#include "flashimagehandler.h"
#include "jlinkregistry.h"
#include "regularfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTextStream>

namespace {

// Sizes and addresses as the script reads them: "0x" and upper-case hexadecimal digits.
QString hexText(quint32 value)
{
    return "0x" + QString::number(value, 16).toUpper();
}

// The text as Python's repr writes a string: in single quotes, or in double quotes when it holds a
// single quote and no double one, with backslash escapes for the quote, the backslash and every
// character that is not printable.
QString pythonQuoted(const QString &text)
{
    const QChar quote = text.contains('\'') && !text.contains('"') ? '"' : '\'';
    QString quoted(quote);
    const QVector<uint> characters = text.toUcs4();
    for (uint c : characters) {
        if (c == quote.unicode() || c == '\\') {
            quoted += '\\' + QString(QChar(c));
        } else if (c == '\t' || c == '\n' || c == '\r') {
            quoted += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
        } else if (c == ' ' ||
                   (QChar::isPrint(c) && QChar::category(c) != QChar::Separator_Space)) {
            quoted += QString::fromUcs4(&c, 1);
        } else {
            const int width = c < 0x100 ? 2 : c < 0x10000 ? 4 : 8;
            const QString prefix = width == 2 ? "\\x" : width == 4 ? "\\u" : "\\U";
            quoted += prefix + QString::number(c, 16).rightJustified(width, '0');
        }
    }
    return quoted + quote;
}

// Why jlinkFlash.py would refuse the image file, in its own words, or an empty text when it would
// not. Its command file holds the path in double quotes on one line, followed by a comma.
QString commandFileRefusal(const QString &file, quint32 size)
{
    // The path as the script shows it, made absolute and normalised.
    const QString path = QDir::toNativeSeparators(QDir::cleanPath(file));
    if (path.contains(','))
        return "Error: the J-Link Commander cannot load a file whose path holds a comma: " + path;
    if (path.contains('"') || path.contains('\n') || path.contains('\r'))
        return "Error: the J-Link Commander cannot load a file whose path holds a double quote or "
               "a line break: " +
                pythonQuoted(path);
    if (size == 0)
        return "Error: image file is empty: " + path;
    return QString();
}

// jlinkFlash.py's exit code when the Commander did not finish within its time limit.
const int commanderTimedOut = 3;

const char replaceByRegularFile[] = "Replace it with a regular file and start again.";

// False, with the refusal written, when something other than a regular file stands at path.
bool regularOrAbsent(WzTool &tool, const QString &action, const QString &path,
                     const QString &remedy)
{
    const QString refusal = notRegularFileRefusal(action, path, true, remedy);
    if (refusal.isEmpty())
        return true;
    tool.printMsg(refusal, WzTool::Red);
    return false;
}

} // namespace

bool FlashTool::flashJLink()
{
    if (!findJLink())
        return false;
    QString scripts;
    if (!checkScriptPrerequisites(QStringLiteral("jlinkFlash.py"), scripts))
        return false;
    if (!checkJLinkImages())
        return false;
    if (!queryVendorId())
        return false;

    if (!commandLine) {
        progress = 20;
        setProgress(20);
        setLogColor(QStringLiteral("black"));
    }
    printMsg("Started flashing on Jlink... ", Default);

    QMap<QString, ImageRecord *> images = imageHandler->getImages();
    const QMap<QString, PitEntry> tags = imageHandler->pitTags();
    if (!images.contains(QStringLiteral("PIT"))) {
        printMsg("Can't find 'PIT.bin'. Flashing failed.", Red);
        return false;
    }
    progressStep = quint16(quint16(80) / quint16(images.size()));

    // The partition table always goes to its fixed place, whatever the tag table says.
    const ImageRecord *pit = images.take(QStringLiteral("PIT"));
    if (!runJLinkScript(QStringLiteral("PIT"), jlinkImageFile(QStringLiteral("PIT"), *pit),
                        hexText(pit->size), QStringLiteral("0x1E000"))) {
        endJLinkProgress();
        return false;
    }

    for (auto it = images.cbegin(); it != images.cend(); ++it) {
        const QString &tag = it.key();
        if (!tags.contains(tag)) {
            printMsg("internal error: Can't find pit entry for tag, '" + tag +
                             "'. Flashing failed.",
                     Red);
            return false;
        }
        if (!runJLinkScript(tag, jlinkImageFile(tag, *it.value()), hexText(it.value()->size),
                            hexText(quint32(tags.value(tag).offset)))) {
            endJLinkProgress();
            return false;
        }
    }

    printMsg("Binary images successfully flashed.", Green);
    endJLinkProgress();
    return true;
}

QString FlashTool::jlinkImageFile(const QString &tag, const ImageRecord &record)
{
    if (tag == QLatin1String("PIT"))
        return record.getWorkPath();
    // The script runs in the scripts folder, so a path relative to the caller's folder would name
    // another file there.
    const QString source = record.getSourcePath();
    const QFileInfo sourceInfo(source);
    return sourceInfo.isAbsolute() ? source : sourceInfo.absoluteFilePath();
}

bool FlashTool::checkJLinkImages()
{
    const QMap<QString, ImageRecord *> images = imageHandler->getImages();
    // In the order of the runs: the partition table first.
    QStringList tags = images.keys();
    if (tags.removeOne(QStringLiteral("PIT")))
        tags.prepend(QStringLiteral("PIT"));
    for (const QString &tag : qAsConst(tags)) {
        const ImageRecord &record = *images.value(tag);
        const QString refusal = commandFileRefusal(jlinkImageFile(tag, record), record.size);
        if (refusal.isEmpty())
            continue;
        printMsg(refusal, Default);
        printMsg("Flashing failed...", Red);
        return false;
    }
    return true;
}

void FlashTool::endJLinkProgress()
{
    if (commandLine)
        return;
    setProgress(100);
    progress = 20;
}

bool FlashTool::findJLink()
{
    // Empty, and so never refused, where the entries are not kept in a file.
    if (!regularOrAbsent(*this, QStringLiteral("read the J-Link settings file"),
                         JLinkRegistry::settingsFile(), replaceByRegularFile))
        return false;
    if (!JLinkRegistry::hasInstallPath()) {
        printMsg("JLink installation not found", Red);
        return false;
    }
    const QStringList versions = JLinkRegistry::versions();
    if (versions.isEmpty()) {
        printMsg("JLink Not Installed, please install the JLink driver before using it.", Red);
        return false;
    }
    // Plain string order, not version order: the last name is taken.
    QString installPath;
    if (!JLinkRegistry::versionInstallPath(versions.last(), installPath)) {
        printMsg("JLink installation folder not found", Red);
        return false;
    }
    jlinkDir = installPath + JLinkRegistry::folderSeparator();
    const QString program = jlinkDir + JLinkRegistry::programName();
    if (!QFileInfo::exists(program)) {
        printMsg("Can't find JLink driver, " + program, Red);
        return false;
    }
    jlinkDir = JLinkRegistry::scriptFolder(jlinkDir);
    return true;
}

bool FlashTool::queryVendorId()
{
    if (!runJLinkScript(QStringLiteral("0"), QStringLiteral("VendorId"), QStringLiteral("0"),
                        QStringLiteral("0"))) {
        // A query that the run stopped or killed itself says nothing about the flash.
        if (!stopRequested())
            printMsg("Unable to read Vendor ID from flash", Red);
        return false;
    }
    return checkVendorId();
}

bool FlashTool::checkVendorId()
{
    const QString scripts = scriptsDir();
    if (scripts.isEmpty())
        return false;
    const QString flashIdPath = scripts + "/" + "FlashID.xml";
    if (!QFileInfo::exists(flashIdPath)) {
        printMsg("Flash ID xml missing from the tool's scripts directory", Red);
        return false;
    }
    if (!regularOrAbsent(*this, QStringLiteral("read the Flash ID xml"), flashIdPath,
                         replaceByRegularFile))
        return false;
    const QString workFiles = imageHandler->workFilesFolder();
    if (workFiles.isEmpty())
        return false;

    QString vendorId;
    QFile vendorFile(workFiles + "/" + "vendoriD.txt");
    // The next query writes the file anew.
    if (!regularOrAbsent(*this, QStringLiteral("read the vendor ID file"), vendorFile.fileName(),
                         QStringLiteral("Remove it and start again.")))
        return false;
    if (vendorFile.exists()) {
        if (!vendorFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
            printMsg("Failed to open current device's vendor ID detail file", Red);
            return false;
        }
        // The script leaves the ID as the last line.
        QTextStream lines(&vendorFile);
        while (!lines.atEnd())
            vendorId = lines.readLine();
    }

    QFile flashIdFile(flashIdPath);
    if (!flashIdFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
        printMsg("Failed to open the Flash Id XML", Red);
        return false;
    }
    QDomDocument flashIds;
    if (!flashIds.setContent(&flashIdFile)) {
        printMsg("Failed to load Flash Id XML for reading", Red);
        return false;
    }
    flashIdFile.close();

    const QDomNodeList ids = flashIds.firstChildElement().elementsByTagName(QStringLiteral("ID"));
    for (int i = 0; i < ids.count(); ++i) {
        const QString idCode = ids.at(i).toElement().attribute(QStringLiteral("idcode"));
        if (idCode.compare(vendorId, Qt::CaseInsensitive) == 0)
            return true;
    }
    printMsg("Error: Found incompatible device for flashing. The Vendor ID is not known to the "
             "tool.",
             Red);
    return false;
}

bool FlashTool::runJLinkScript(QString tag, QString file, QString size, QString address)
{
    // After an abort or a request to stop no further script is started; the run ends as a failed
    // one.
    if (stopRequested())
        return false;
    const bool query = file == QLatin1String("VendorId");
    const QString last = query ? QStringLiteral("0")
                               : (verify ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
    const QStringList arguments{
            QStringLiteral("jlinkFlash.py"), file, size, address, jlinkDir, tag, last};

    ScriptProcess process;
    process.setWorkingDirectory(scriptsDir());
    jlinkScriptDone = false;
    connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &FlashTool::onJLinkProcessFinished);
    // A process that never starts never finishes: end the wait here instead.
    connect(&process, &QProcess::errorOccurred, this,
            [this, &process](QProcess::ProcessError error) {
                if (error != QProcess::FailedToStart)
                    return;
                removeProcess(&process);
                jlinkScriptDone = true;
            });
    startScript(&process, arguments);
    if (process.error() != QProcess::FailedToStart)
        addProcess(&process);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    // Waiting for more events keeps the loop from spinning a core while the script runs; the
    // process's end is an event like any other.
    while (!jlinkScriptDone)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);

    // A script killed with its group (an abort) cannot remove its Commander's command file; the
    // name is reserved for it, so nothing else is lost.
    if (process.exitStatus() == QProcess::CrashExit)
        QFile::remove(imageHandler->workFilesFolder() + "/" + FlashImageHandler::jlinkCommandFile);
    // A killed or never started script counts as failed, like a non-zero exit code.
    const bool succeeded = scriptSucceeded(process);
    const QString output = takeScriptOutput(process, tag);
    if (query) {
        // The query's output is not shown, but a probe that did not answer within the time limit
        // is told by the script alone.
        if (!succeeded && process.exitStatus() == QProcess::NormalExit &&
            process.exitCode() == commanderTimedOut && !stopRequested())
            printMsg(output, Default);
        return succeeded;
    }

    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (!commandLine) {
        progress += progressStep;
        setProgress(progress);
    }
    printMsg(output, Default);
    if (!succeeded) {
        // A script that the run killed itself (an abort, a request to stop) says nothing about
        // the flash.
        if (!stopRequested())
            printMsg("Flashing failed...", Red);
        return false;
    }
    return true;
}

void FlashTool::onJLinkProcessFinished()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // After an abort the process is no longer listed; removeProcess then changes nothing.
    removeProcess(qobject_cast<QProcess *>(sender()));
    jlinkScriptDone = true;
}
