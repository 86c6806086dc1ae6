/*
 * Builds pieces of message text: long words cut to a readable length, and byte counts as
 * mebibytes.
 */
#include "messagetext.h"

QString shortenedWord(const QString &word)
{
    if (word.size() <= maxQuotedWordLength)
        return word;
    return word.left(maxQuotedWordLength) + QLatin1String("...");
}

QString mebibytesText(qint64 bytes)
{
    // Integer division rounds down, so 1572864 bytes show as "1 MiB".
    return QString::number(bytes / (1024 * 1024)) + QLatin1String(" MiB");
}
