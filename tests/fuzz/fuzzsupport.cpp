/*
 * Shared helpers for fuzz targets: a one-time application with a silent message handler, two ways
 * to turn raw fuzz bytes into text, a run-long temporary file holding the bytes, and a failure
 * report. A failure prints the reason and the UTF-8 input as hex to standard error, then calls
 * abort, which the fuzzing engine reports as a crash.
 */
#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wzfuzz {

namespace {

// Discards messages of every type, not only the debug channel.
void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) { }

} // namespace

void setUp()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    // The statics keep argc and argv valid for as long as the application lives, as
    // QCoreApplication requires; later calls construct nothing new.
    static QCoreApplication app(argc, argv);
    qInstallMessageHandler(dropMessage);
}

QString text(const uint8_t *data, size_t size)
{
    if (size == 0)
        return QString();
    const char *rest = reinterpret_cast<const char *>(data + 1);
    const int restSize = int(size - 1);
    if (data[0] % 2 == 0)
        return QString::fromUtf8(rest, restSize);
    // Copied, not cast: the code units of the input need not be aligned.
    QString units(restSize / 2, Qt::Uninitialized);
    // An odd rest loses its last byte: size 6 with a first byte of 1 leaves 5 bytes, so 2 code
    // units are copied.
    memcpy(units.data(), rest, size_t(units.size()) * sizeof(QChar));
    return units;
}

QStringList textList(const uint8_t *data, size_t size)
{
    QStringList list;
    if (size == 0)
        return list;
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    // Adjacent or trailing NULs give empty strings, so "a\0\0" yields "a", "" and "".
    for (const QByteArray &part : bytes.split('\0'))
        list.append(QString::fromUtf8(part));
    return list;
}

QString writeInputFile(const uint8_t *data, size_t size)
{
    // One folder serves the whole run, so every call overwrites the same file.
    static QTemporaryDir dir;
    const QString path = dir.path() + "/input";
    QFile file(path);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size)) {
        fputs("fuzz: cannot write the input file\n", stderr);
        abort();
    }
    return path;
}

void fail(const char *what, const QString &input)
{
    fprintf(stderr, "fuzz: %s\ninput: %s\n", what, input.toUtf8().toHex().constData());
    abort();
}

} // namespace wzfuzz
