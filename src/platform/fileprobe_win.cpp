#include "fileprobe.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

// Nothing in a Windows folder waits when it is opened as a FIFO does, so what QFileInfo tells is
// enough.
FileKind fileKindAt(const QString &path, bool followLinks)
{
    const QFileInfo info(path);
    if (!followLinks && info.isSymLink())
        return FileKind::Link;
    if (!info.exists())
        return FileKind::Nothing;
    if (info.isDir())
        return FileKind::Folder;
    return info.isFile() ? FileKind::Regular : FileKind::Other;
}

QString fileCreationFailure(const QString &path, int bytes)
{
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QString failure;
    if (file.write(QByteArray(bytes, '\n')) != bytes || !file.flush())
        failure = file.errorString();
    file.close();
    file.remove();
    return failure;
}
