#include "flashimagehandler.h"

#include "boundedinput.h"
#include "filecopy.h"
#include "flashtool.h"
#include "messagetext.h"
#include "termination.h"
#include "wzmainwindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QVector>
#include <QXmlStreamReader>

#include <algorithm>
#include <new>

namespace {

// Flash address at which both runners write PIT.bin.
const qint32 pitBinOffset = 0x1E000;

int hexDigitValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// A tag becomes one line of PIT.bin, with fields split at commas: these characters would
// change the table that the flashing scripts read.
bool isValidPitTag(const QString &tag)
{
    return !tag.contains(QLatin1Char(',')) && !tag.contains(QLatin1Char('\r')) &&
            !tag.contains(QLatin1Char('\n'));
}

// Windows opens a device instead of a file for these names, whatever the extension and the case.
bool isReservedDeviceName(const QString &name)
{
    QString base = name.section(QLatin1Char('.'), 0, 0);
    while (base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    base = base.toUpper();
    if (base == QLatin1String("CON") || base == QLatin1String("PRN") ||
        base == QLatin1String("AUX") || base == QLatin1String("NUL"))
        return true;
    return base.size() == 4 &&
            (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))) &&
            base.at(3) >= QLatin1Char('1') && base.at(3) <= QLatin1Char('9');
}

// Windows drops trailing dots and blanks from a file name and ignores its case: names equal by
// this key are one file there, and on a FAT or exFAT disk anywhere. Case is compared one UTF-16
// unit at a time, as NTFS compares names: upper-casing the whole string would turn "ß" into "SS"
// and take two names that NTFS keeps apart for one.
QString fileNameKey(QString name)
{
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    for (QChar &c : name)
        c = c.toUpper();
    return name;
}

// Whether the file, once links are resolved, lies anywhere below the folder.
bool isInsideFolder(const QString &path, const QString &folder, Qt::CaseSensitivity cs)
{
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    return !canonicalFolder.isEmpty() && !canonicalPath.isEmpty() &&
            canonicalPath.startsWith(canonicalFolder + QLatin1Char('/'), cs);
}

// The text of the hexadecimal rule; false when it is no signed 32-bit hexadecimal number.
bool readHex(const QString &text, qint32 &value)
{
    value = 0;
    const QString s = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    if (i + 2 < s.size() && s[i] == QLatin1Char('0') &&
        (s[i + 1] == QLatin1Char('x') || s[i + 1] == QLatin1Char('X')) &&
        hexDigitValue(s[i + 2]) >= 0)
        i += 2;
    if (i >= s.size())
        return false;
    // The magnitude is capped just past the 32-bit range, so any number of digits is safe.
    const qint64 limit = negative ? qint64(0x80000000) : qint64(0x7FFFFFFF);
    qint64 magnitude = 0;
    for (; i < s.size(); ++i) {
        const int digit = hexDigitValue(s[i]);
        if (digit < 0)
            return false;
        magnitude = magnitude * 16 + digit;
        if (magnitude > limit)
            return false;
    }
    value = qint32(negative ? -magnitude : magnitude);
    return true;
}

// Why a partition cannot take an image, or an empty string when it can. Such numbers still read
// as 0 in the table, so stored tables with junk in unused partitions keep loading; but an image
// placed by them would be written somewhere else than the table's author meant.
QString partitionProblem(const QString &sizeText, const QString &offsetText)
{
    const QPair<QString, QString> attributes[] = {{QStringLiteral("size"), sizeText},
                                                  {QStringLiteral("offset"), offsetText}};
    for (const auto &attribute : attributes) {
        const QString &name = attribute.first;
        const QString &text = attribute.second;
        if (text.trimmed().isEmpty())
            continue;
        qint32 value = 0;
        if (!readHex(text, value))
            return "an unreadable " + name + " '" + shortenedWord(text) + "'";
        // Compared unsigned, a negative size would admit an image of any length.
        if (value < 0 && name == QLatin1String("size"))
            return "a negative size '" + shortenedWord(text) + "'";
    }
    return QString();
}

QString hexAddress(quint64 value)
{
    return "0x" + QString::number(value, 16).toUpper();
}

// Where one image is written in flash: [start, end).
struct FlashRange
{
    QString tag;
    quint64 start;
    quint64 end;

    QString text() const { return "[" + hexAddress(start) + ", " + hexAddress(end) + ")"; }
};

// Partition tables are flat. Documents nested deeper than this are refused, as they were when
// a recursive parser read them.
const int maxPitXmlDepth = 256;

// Each element, attribute and text of the document counts: a real table has a few hundred, and
// the count keeps an endless stream of tiny elements from filling the table's memory.
const qint64 maxPitXmlNodes = 1000000;

// What a FILE element of the PIT XML gives, its attribute texts as written.
struct PitXmlFile
{
    QString tag;
    QString size;
    QString offset;
};

// XML takes no NUL anywhere, but the stream reader lets one pass inside a name.
bool hasNulInNames(const QXmlStreamReader &reader)
{
    if (reader.qualifiedName().contains(QChar(0)))
        return true;
    const QXmlStreamAttributes attributes = reader.attributes();
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (attribute.qualifiedName().contains(QChar(0)))
            return true;
    }
    return false;
}

// The text of an attribute that the element itself has; one that only a declaration in the
// document's DTD gives it counts as missing.
QString writtenAttribute(const QXmlStreamReader &reader, const QString &name)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (attribute.qualifiedName() == name && !attribute.isDefault())
            return attribute.value().toString();
    }
    return QString();
}

enum class PitXmlRead { Complete, Refused, Unreadable, TooLarge, TooManyNodes };

// Reads the whole PIT XML once, from start to end, as a stream, so that a pipe serves as well as
// a file and only the FILE elements are held. The reading stops at the first error, so that
// binary junk or a device that never ends (such as /dev/zero) is refused at once; well-formed
// bytes that never end stop at the size limit. The elements are collected in document order
// (the document element itself never counts), and none is taken before the whole document has
// proved well-formed.
PitXmlRead readPitXml(QFile &file, QVector<PitXmlFile> &fileElements)
{
    BoundedInput input(file, FlashImageHandler::maxInputFileSize);
    QXmlStreamReader reader(&input);
    int depth = 0;
    qint64 nodes = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (reader.hasError())
            break;
        if (token == QXmlStreamReader::StartElement &&
            (++depth > maxPitXmlDepth || hasNulInNames(reader)))
            return PitXmlRead::Refused;
        if (token == QXmlStreamReader::EndElement)
            --depth;
        else if (token != QXmlStreamReader::StartDocument && token != QXmlStreamReader::EndDocument)
            nodes += 1 + reader.attributes().size();
        if (nodes > maxPitXmlNodes)
            return PitXmlRead::TooManyNodes;
        // Names are compared as written, prefix and all: the table is read without namespaces.
        if (token == QXmlStreamReader::StartElement && depth > 1 &&
            reader.qualifiedName() == QLatin1String("FILE")) {
            fileElements.append({writtenAttribute(reader, QStringLiteral("tag")),
                                 writtenAttribute(reader, QStringLiteral("size")),
                                 writtenAttribute(reader, QStringLiteral("offset"))});
        }
    }
    if (input.exceeded())
        return PitXmlRead::TooLarge;
    if (input.failed())
        return PitXmlRead::Unreadable;
    return reader.hasError() ? PitXmlRead::Refused : PitXmlRead::Complete;
}

} // namespace

ImageRecord::ImageRecord(QString sourcePath, QString workPath, quint32 size, qint32 offset)
    : sourcePath(sourcePath), workPath(workPath), size(size), offset(offset)
{ }

QString ImageRecord::getSourcePath() const
{
    return sourcePath;
}

QString ImageRecord::getWorkPath() const
{
    return workPath;
}

FlashImageHandler::FlashImageHandler(bool commandLine) : commandLine(commandLine) { }

FlashImageHandler::~FlashImageHandler()
{
    qDeleteAll(images);
}

qint32 FlashImageHandler::parseHex(const QString &text)
{
    qint32 value = 0;
    readHex(text, value);
    return value;
}

bool FlashImageHandler::isPlainCopyName(const QString &tag, bool windowsRules)
{
    if (tag.isEmpty() || tag == QLatin1String(".") || tag == QLatin1String("..") ||
        tag.contains(QLatin1Char('/')) || tag.contains(QLatin1Char('\\')))
        return false;
    const Qt::CaseSensitivity cs = windowsRules ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (tag.compare(QLatin1String("PIT.bin"), cs) == 0 ||
        tag.compare(QLatin1String("vendoriD.txt"), cs) == 0 ||
        tag.compare(QLatin1String(jlinkCommandFile), cs) == 0)
        return false;
    return !windowsRules || !isReservedDeviceName(tag);
}

bool FlashImageHandler::loadPit(const QString &pitXmlPath)
{
    QFile file(pitXmlPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        printMsg("Failed to open the pit XML");
        return false;
    }
    QVector<PitXmlFile> fileElements;
    PitXmlRead read = PitXmlRead::Refused;
    // Qt reports a failed allocation by std::bad_alloc: a table that does not fit into the memory
    // is refused like any other, and the program goes on.
    try {
        read = readPitXml(file, fileElements);
    } catch (const std::bad_alloc &) {
        fileElements = QVector<PitXmlFile>();
        printMsg("Error: The pit XML '" + pitXmlPath + "' does not fit into the memory.");
        return false;
    }
    file.close();
    if (read == PitXmlRead::TooLarge) {
        printMsg("Error: The pit XML '" + pitXmlPath +
                 "' has crossed the maximum allowed size of " + mebibytesText(maxInputFileSize) +
                 ".");
        return false;
    }
    if (read == PitXmlRead::TooManyNodes) {
        printMsg("Error: The pit XML '" + pitXmlPath +
                 "' has crossed the maximum allowed count of " + QString::number(maxPitXmlNodes) +
                 " elements, attributes and texts.");
        return false;
    }
    if (read != PitXmlRead::Complete) {
        printMsg("Failed to load pit XML file file for reading: '" + pitXmlPath + "'");
        return false;
    }

    for (const PitXmlFile &element : qAsConst(fileElements)) {
        if (!isValidPitTag(element.tag)) {
            printMsg("Invalid tag name '" + shortenedWord(element.tag) + "' in the pit XML.");
            return false;
        }
        if (!addPitEntry(element.tag, parseHex(element.size), parseHex(element.offset)))
            return false;
        const QString problem = partitionProblem(element.size, element.offset);
        if (!problem.isEmpty())
            unusablePartitions.insert(element.tag,
                                      "Error: partition '" + shortenedWord(element.tag) + "' has " +
                                              problem + " in the pit XML.");
    }
    return createPitBin(pitXmlPath);
}

QMap<QString, PitEntry> FlashImageHandler::pitTags() const
{
    return pitEntries;
}

QString FlashImageHandler::workFilesFolder()
{
    if (!workFilesDir.isEmpty())
        return workFilesDir;
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString path = appDir + "/workFiles";
    if (QFileInfo::exists(path) || QDir(appDir).mkdir("workFiles")) {
        workFilesDir = path;
        return workFilesDir;
    }
    printMsg("Unable to create workFiles folder");
    return QString();
}

bool FlashImageHandler::addPitEntry(QString tag, int size, int offset)
{
    if (pitEntries.contains(tag)) {
        printMsg("Found multiple entires with same tag name '" + shortenedWord(tag) +
                 "' in the pit XML.");
        return false;
    }
    PitEntry entry;
    entry.size = size;
    entry.offset = offset;
    pitEntries.insert(tag, entry);
    return true;
}

bool FlashImageHandler::createPitBin(QString pitXmlPath)
{
    const QString folder = workFilesFolder();
    if (folder.isEmpty()) {
        printMsg("Unable to create PIT bin file");
        return false;
    }
    QByteArray content;
    for (auto it = pitEntries.constBegin(); it != pitEntries.constEnd(); ++it) {
        const QString line = it.key() + ",0x" +
                QString::number(quint32(it.value().size), 16).toUpper() + ",0x" +
                QString::number(quint32(it.value().offset), 16).toUpper() + "\n";
        content += line.toLocal8Bit();
    }
    // The old table goes first, and the new one appears only once it is complete on the disk:
    // a failed write (a full disk) leaves no PIT.bin that a script could flash.
    const QString path = folder + "/PIT.bin";
    QFile::remove(path);
    // Unbuffered: the table goes out in one write whose failure is seen at once; a failure met
    // only while the buffer is flushed at the commit could go unnoticed.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        file.write(content) != content.size() || !file.commit()) {
        printMsg("Unable to create PIT bin file");
        return false;
    }
    return addImageRecord("PIT", pitXmlPath, path, quint32(content.size()), pitBinOffset);
}

bool FlashImageHandler::addImage(QString tag, QString path, quint32 maxSize, qint32 offset)
{
    const auto problem = unusablePartitions.constFind(tag);
    if (problem != unusablePartitions.constEnd()) {
        printMsg(*problem);
        return false;
    }
    quint32 size = 0;
    const QString workPath = checkImage(tag, path, maxSize, size);
    if (workPath.isEmpty())
        return false;
    return addImageRecord(tag, path, workPath, size, offset);
}

bool FlashImageHandler::addImages(QStringList &tags, QStringList &files)
{
    const int pairs = qMin(tags.size(), files.size());
    // A tag listed already is the record "PIT" of PIT.bin: a later "PIT" pair can only be
    // refused, so it is refused before any image is copied.
    for (int i = 0; i < pairs; ++i) {
        if (images.contains(tags.at(i))) {
            printMsg("Multiple images given with same tag name, " + tags.at(i));
            return false;
        }
    }
    if (!checkLayoutWith(tags, files))
        return false;
    for (int i = 0; i < pairs; ++i) {
        const QString &tag = tags.at(i);
        const QString &file = files.at(i);
        const auto entry = pitEntries.constFind(tag);
        if (entry == pitEntries.constEnd()) {
            printMsg("Warning: Missing pit entry for image '" + file +
                     "'. Ignoring it from flashing.");
            continue;
        }
        if (!addImage(tag, file, quint32(entry->size), entry->offset))
            return false;
    }
    return true;
}

namespace {

FlashRange rangeOf(const QString &tag, qint32 offset, quint64 size)
{
    const quint64 start = quint32(offset);
    return FlashRange{tag, start, start + size};
}

bool overlap(const FlashRange &a, const FlashRange &b)
{
    return a.start < b.end && b.start < a.end;
}

// Why the writes of a run (PIT.bin under "PIT" and the images, none of them empty) would not
// stay inside their own partitions, or an empty text when they do.
QString layoutProblem(QVector<FlashRange> writes, const QMap<QString, PitEntry> &table,
                      const QMap<QString, QString> &unusablePartitions)
{
    for (const FlashRange &write : qAsConst(writes)) {
        if (write.end > Q_UINT64_C(0x100000000))
            return "Error: the image for '" + write.tag + "' " + write.text() +
                    " runs past the end of the 32-bit flash address space.";
    }
    // Sorted by start, equal starts in tag order, any overlap shows between neighbours.
    std::sort(writes.begin(), writes.end(), [](const FlashRange &a, const FlashRange &b) {
        return a.start < b.start || (a.start == b.start && a.tag < b.tag);
    });
    for (int i = 1; i < writes.size(); ++i) {
        const FlashRange &before = writes.at(i - 1);
        const FlashRange &write = writes.at(i);
        if (write.start < before.end)
            return "Error: the image for '" + before.tag + "' " + before.text() +
                    " overlaps the image for '" + write.tag + "' " + write.text() + " in flash.";
    }
    // The board keeps what lies outside the images in every partition, also in one that gets no
    // image or a smaller one, so a write may reach no other partition. The table's own partition
    // "PIT" is the one of PIT.bin; a partition of size 0, or with numbers that cannot be read,
    // has no range.
    for (const FlashRange &write : qAsConst(writes)) {
        for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
            if (it.key() == write.tag || it.value().size <= 0 ||
                unusablePartitions.contains(it.key()))
                continue;
            const FlashRange partition =
                    rangeOf(it.key(), it.value().offset, quint32(it.value().size));
            if (overlap(write, partition))
                return "Error: the image for '" + write.tag + "' " + write.text() +
                        " overlaps the partition '" + partition.tag + "' " + partition.text() +
                        " in flash.";
        }
    }
    return QString();
}

} // namespace

bool FlashImageHandler::checkLayout()
{
    return checkLayoutWith(QStringList(), QStringList());
}

bool FlashImageHandler::checkLayoutWith(const QStringList &tags, const QStringList &files)
{
    QVector<FlashRange> writes;
    for (auto it = images.constBegin(); it != images.constEnd(); ++it) {
        if (it.value()->size != 0)
            writes.append(rangeOf(it.key(), it.value()->offset, it.value()->size));
    }
    // The pairs that addImages would list, as far as their files tell before anything is copied:
    // up to the first one that its own checks refuse at its turn.
    QSet<QString> planned;
    const int pairs = qMin(tags.size(), files.size());
    for (int i = 0; i < pairs; ++i) {
        const QString &tag = tags.at(i);
        const auto entry = pitEntries.constFind(tag);
        if (entry == pitEntries.constEnd())
            continue; // skipped with a warning
        const QFileInfo info(files.at(i));
        if (planned.contains(tag) || unusablePartitions.contains(tag) || !info.isFile() ||
            info.size() > qint64(quint32(entry->size)))
            break;
        planned.insert(tag);
        if (info.size() != 0)
            writes.append(rangeOf(tag, entry->offset, quint64(info.size())));
    }
    const QString problem = layoutProblem(writes, pitEntries, unusablePartitions);
    if (problem.isEmpty())
        return true;
    printMsg(problem);
    return false;
}

void FlashImageHandler::clearImages()
{
    if (images.size() <= 1)
        return;
    if (!images.contains("PIT")) {
        printMsg("warning: missing PIT.bin in the images list.");
        return;
    }
    for (auto it = images.begin(); it != images.end();) {
        if (it.key() == QLatin1String("PIT")) {
            ++it;
            continue;
        }
        delete it.value();
        it = images.erase(it);
    }
}

QMap<QString, ImageRecord *> FlashImageHandler::getImages() const
{
    return images;
}

QString FlashImageHandler::checkImage(QString tag, QString path, quint32 maxSize, quint32 &size)
{
    if (path.isEmpty()) {
        printMsg("Error: empty Image file path.");
        return QString();
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        printMsg("Error: Cannot find image '" + path + "'.");
        return QString();
    }
    // A FIFO would block the copy, a device may never end: only regular files are images.
    if (!info.isFile()) {
        printMsg("Error: The image '" + path + "' is not a regular file.");
        return QString();
    }
    const qint64 fileSize = info.size();
    size = quint32(fileSize);
    // A file of 4 GiB or more fits no partition, whatever the table says.
    if (fileSize > qint64(0xFFFFFFFFu) || size > maxSize) {
        printMsg("Error: The image size for '" + path + "' has crossed the maximum allowed size.");
        return QString();
    }
    return copyToWorkFiles(tag, info.absoluteFilePath(), fileSize);
}

QString FlashImageHandler::copyToWorkFiles(QString tag, QString sourcePath, qint64 checkedSize)
{
#ifdef Q_OS_WIN
    const bool windowsRules = true;
#else
    const bool windowsRules = false;
#endif
    const QString folder = workFilesFolder();
    if (!folder.isEmpty() && isPlainCopyName(tag, windowsRules)) {
        if (!checkCopyNameFree(tag))
            return QString();
        const QString destination = folder + "/" + tag;
        const QFileInfo destinationInfo(destination);
        // Staging rewrites the folder's files (other tags' copies, PIT.bin, the vendor ID), and
        // the J-Link road flashes the source itself: a source there would not stay what was
        // checked. The run empties the logs folder before it flashes anything.
        const Qt::CaseSensitivity cs = windowsRules ? Qt::CaseInsensitive : Qt::CaseSensitive;
        bool free = !isInsideFolder(sourcePath, folder, cs) &&
                !isInsideFolder(sourcePath, FlashTool::logsFolder(), cs);
        if (free && (destinationInfo.exists() || destinationInfo.isSymLink())) {
            const bool isSource = destinationInfo.exists() &&
                    destinationInfo.canonicalFilePath() ==
                            QFileInfo(sourcePath).canonicalFilePath();
            free = !isSource && QFile::remove(destination);
        }
        const std::function<bool()> stop =
                stopCheck ? stopCheck : std::function<bool()>(&TerminationWatcher::requestPending);
        if (free && copyFileContents(sourcePath, destination, checkedSize, stop))
            return destination;
        // A stopped copy is no failed one; the stop is reported by whoever asked for it.
        if (free && stop())
            return QString();
    }
    printMsg("Failed to copy image '" + sourcePath + "' to WorkFiles folder.");
    return QString();
}

// A copy must not replace the copy of another tag of this run, as it would where file names are
// compared as Windows compares them; the same tag again is the repeated tag of addImageRecord.
bool FlashImageHandler::checkCopyNameFree(const QString &tag)
{
    const QString key = fileNameKey(tag);
    for (auto it = images.constBegin(); it != images.constEnd(); ++it) {
        if (it.key() != tag && fileNameKey(QFileInfo(it.value()->workPath).fileName()) == key) {
            printMsg("Error: the tags '" + it.key() + "' and '" + tag +
                     "' differ only in case or in trailing dots or blanks, so their images would "
                     "share one copy in the WorkFiles folder.");
            return false;
        }
    }
    return true;
}

bool FlashImageHandler::addImageRecord(QString tag, QString sourcePath, QString workPath,
                                       quint32 size, qint32 offset)
{
    if (images.contains(tag)) {
        printMsg("Multiple images given with same tag name, " + tag);
        return false;
    }
    images.insert(tag, new ImageRecord(sourcePath, workPath, size, offset));
    return true;
}

void FlashImageHandler::setStopCheck(std::function<bool()> check)
{
    stopCheck = check;
}

void FlashImageHandler::printMsg(QString msg)
{
    if (commandLine) {
        qDebug() << msg;
        return;
    }
    wzMainWindow *window = wzMainWindow::getInstance();
    window->setLogColor("red");
    window->appendLog(msg);
    window->setLogColor("black");
}
