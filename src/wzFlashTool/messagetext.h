#ifndef MESSAGETEXT_H
#define MESSAGETEXT_H

#include <QString>

// A refusal names the word it is about (a file, a value, a tag); one longer than this is cut, so
// that the line stays readable however long the input was.
const int maxQuotedWordLength = 200;

// The word as a refusal quotes it: cut after maxQuotedWordLength characters, with "..." after
// the cut.
QString shortenedWord(const QString &word);

// A size limit as its messages give it, such as "64 MiB".
QString mebibytesText(qint64 bytes);

#endif // MESSAGETEXT_H
