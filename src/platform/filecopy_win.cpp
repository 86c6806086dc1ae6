#include "filecopy.h"

#include <QFile>

bool copyFileContents(const QString &source, const QString &destination)
{
    // The system's own file copy, which does not sync either.
    return QFile::copy(source, destination);
}
