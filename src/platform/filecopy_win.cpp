#include "filecopy.h"

#include <QFile>
#include <QFileInfo>

bool copyFileContents(const QString &source, const QString &destination, qint64 expectedSize)
{
    const QFileInfo info(source);
    if (!info.isFile())
        return false;
    const qint64 size = expectedSize < 0 ? info.size() : expectedSize;
    // The system's own file copy, which does not sync either.
    if (!QFile::copy(source, destination))
        return false;
    if (QFileInfo(destination).size() == size)
        return true;
    QFile::remove(destination);
    return false;
}
