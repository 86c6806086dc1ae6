#include "cmdlinetool.h"

#include "flashimagehandler.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

// Far above any real option file: a command line holds a few hundred words.
const qint64 maxOptionFileWords = 1000000;

} // namespace

// "-f FILE" as the only arguments: the words of FILE take the place of the options. Words are
// separated by blanks only; there is no quoting, so a name with a blank cannot be given.
bool CmdLineTool::parseCommandLineArgFile(QStringList &arguments)
{
    if (arguments.size() != 3) {
        printParserError("expected a file along with -f option.");
        return false;
    }
    if (arguments.at(1) != QLatin1String("-f")) {
        printParserError("provide -f option first and the file.");
        return false;
    }

    const QString fileName = arguments.at(2);
    if (!QFileInfo::exists(fileName)) {
        printQuotedParserError("file " + fileName + " doesn't exist.");
        return false;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        printQuotedParserError("Failed to open option file " + fileName);
        return false;
    }
    // Read whole, once and without seeking back, so that a pipe serves as well as a file; in
    // pieces, so that one that never ends (such as /dev/zero) stops at the limit.
    QByteArray content;
    for (QByteArray chunk = file.read(64 * 1024); !chunk.isEmpty(); chunk = file.read(64 * 1024)) {
        content += chunk;
        if (content.size() > FlashImageHandler::maxInputFileSize) {
            printQuotedParserError("option file " + fileName +
                                   " has crossed the maximum allowed size of 64 MiB.");
            return false;
        }
    }
    file.close();
    // Each word costs tens of bytes as an argument, so the words are counted as the lines come:
    // a file below the size limit could still use up the memory. The lines joined by blanks
    // give one word per line and one more per blank inside it.
    QStringList lines;
    qint64 wordCount = 0;
    QTextStream stream(content);
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        wordCount += 1 + line.count(QLatin1Char(' '));
        if (wordCount > maxOptionFileWords) {
            printQuotedParserError("option file " + fileName +
                                   " has crossed the maximum allowed count of 1000000 words.");
            return false;
        }
        lines.append(line);
    }

    const QStringList words = lines.join(' ').split(' ');
    const QString programPath = arguments.first();
    arguments.clear();
    arguments.append(programPath);
    for (const QString &word : words)
        arguments.append(word.trimmed());
    return true;
}
