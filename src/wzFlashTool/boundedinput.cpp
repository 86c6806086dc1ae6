/*
 * Wraps a device as a sequential read-only stream that ends one byte past a limit, noting whether
 * the source failed or ran over.
 */
#include "boundedinput.h"

BoundedInput::BoundedInput(QIODevice &source, qint64 limit) : source(source), limit(limit)
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool BoundedInput::isSequential() const
{
    return true;
}

bool BoundedInput::atEnd() const
{
    return ended && QIODevice::atEnd();
}

bool BoundedInput::exceeded() const
{
    return total > limit;
}

bool BoundedInput::failed() const
{
    return readFailed;
}

qint64 BoundedInput::readData(char *data, qint64 maxSize)
{
    if (ended)
        return -1;
    // At most one byte past the limit: with limit 10 and total 10 it asks for 1 byte, which makes
    // total 11, exceeded() true and ends reading.
    const qint64 got = source.read(data, qMin(maxSize, limit + 1 - total));
    readFailed = got < 0;
    if (got <= 0) {
        ended = true;
        return -1;
    }
    total += got;
    ended = exceeded();
    return got;
}

qint64 BoundedInput::writeData(const char *, qint64)
{
    return -1;
}
