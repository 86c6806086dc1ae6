#ifndef FUZZSUPPORT_H
#define FUZZSUPPORT_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace wzfuzz {

// A QCoreApplication for the whole run (the engine asks it for the application folder) and a
// message handler that drops the debug channel, which the parsers write on every refusal.
void setUp();

// The input as text. The first byte chooses how the rest is read: UTF-8 (even) or raw UTF-16
// code units (odd), so that unpaired surrogates and other odd code units are reached too.
QString text(const uint8_t *data, size_t size);

// The input as a list of texts, split at NUL bytes (no input gives an empty list).
QStringList textList(const uint8_t *data, size_t size);

// Writes the raw input into a file of a folder that lives as long as the run; answers its path.
QString writeInputFile(const uint8_t *data, size_t size);

// Stops the run with a report: a property of the fuzzed function did not hold.
[[noreturn]] void fail(const char *what, const QString &input);

} // namespace wzfuzz

#endif // FUZZSUPPORT_H
