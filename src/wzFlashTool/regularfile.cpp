/*
 * Turns the kind of entry that fileKindAt finds at a path into a one-line refusal, or into an
 * empty text when the path may be used.
 */
#include "regularfile.h"

#include "fileprobe.h"

#include <QDir>

QString notRegularFileRefusal(const QString &action, const QString &path, bool followLinks,
                              const QString &remedy)
{
    QString cause;
    switch (fileKindAt(path, followLinks)) {
    case FileKind::Nothing:
    case FileKind::Regular:
        return QString();
    case FileKind::Link:
        cause = "it is a link";
        break;
    case FileKind::Folder:
        cause = "it is a folder";
        break;
    case FileKind::Other:
        cause = "it is not a regular file";
        break;
    }
    // The path is shown with the platform's native separators, so on Windows it shows backslashes.
    return "Unable to " + action + " '" + QDir::toNativeSeparators(path) + "': " + cause + ". " +
            remedy;
}
