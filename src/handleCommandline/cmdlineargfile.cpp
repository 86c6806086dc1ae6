#include "cmdlinetool.h"

#include "boundedinput.h"
#include "flashimagehandler.h"
#include "messagetext.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <new>

namespace {

// Far above any real option file: a command line holds a few hundred words.
const qint64 maxOptionFileWords = 1000000;

} // namespace

// The words of the option file, each trimmed: its lines, each trimmed, joined by blanks and
// split at every blank. The file is read once, from start to end, so that a pipe serves as well
// as a file, and line by line, so that only the words are held; one that never ends (such as
// /dev/zero) stops at the size limit.
bool CmdLineTool::readOptionFileWords(QFile &file, const QString &fileName, QStringList &words)
{
    BoundedInput input(file, FlashImageHandler::maxInputFileSize);
    // Qt reports a failed allocation by std::bad_alloc: a file that does not fit into the memory
    // is refused like any other, and the program goes on.
    try {
        QTextStream stream(&input);
        QString line;
        while (stream.readLineInto(&line)) {
            // The lines joined by blanks give one word per line and one more per blank in it.
            const QStringList lineWords = line.trimmed().split(QLatin1Char(' '));
            if (input.exceeded())
                break;
            if (words.size() + lineWords.size() > maxOptionFileWords) {
                words = QStringList();
                printQuotedParserError("option file " + shortenedWord(fileName) +
                                       " has crossed the maximum allowed count of " +
                                       QString::number(maxOptionFileWords) + " words.");
                return false;
            }
            for (const QString &word : lineWords)
                words.append(word.trimmed());
        }
    } catch (const std::bad_alloc &) {
        words = QStringList();
        printQuotedParserError("option file " + shortenedWord(fileName) +
                               " does not fit into the memory.");
        return false;
    }
    // No line at all still gives one word, the empty one.
    if (words.isEmpty())
        words.append(QString());
    if (input.exceeded()) {
        words = QStringList();
        printQuotedParserError("option file " + shortenedWord(fileName) +
                               " has crossed the maximum allowed size of " +
                               mebibytesText(FlashImageHandler::maxInputFileSize) + ".");
        return false;
    }
    return true;
}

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
        printQuotedParserError("file " + shortenedWord(fileName) + " doesn't exist.");
        return false;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        printQuotedParserError("Failed to open option file " + shortenedWord(fileName));
        return false;
    }
    QStringList words;
    if (!readOptionFileWords(file, fileName, words))
        return false;
    file.close();

    const QString programPath = arguments.first();
    arguments.clear();
    arguments.append(programPath);
    arguments.append(words);
    return true;
}
