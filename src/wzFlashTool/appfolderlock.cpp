#include "appfolderlock.h"

#include <QCoreApplication>
#include <QDir>

AppFolderLock::AppFolderLock()
    : lockFile(QCoreApplication::applicationDirPath() + "/" + "WZFlashTool.lock")
{
    // A run may take far longer than any age limit; only a dead owner makes the lock stale.
    lockFile.setStaleLockTime(0);
}

bool AppFolderLock::acquire()
{
    if (lockFile.isLocked())
        return true;
    // QLockFile takes over a lock whose owner has died at once, even without waiting.
    return lockFile.tryLock(0);
}

bool AppFolderLock::isHeld() const
{
    return lockFile.isLocked();
}

void AppFolderLock::release()
{
    lockFile.unlock();
}

QString AppFolderLock::refusalMessage() const
{
    if (lockFile.error() == QLockFile::LockFailedError)
        return "Another WZFlashTool run is using the folder '" + folder() +
                "'; wait for it to end.";
    return "Unable to create the lock file in the folder '" + folder() + "'.";
}

QString AppFolderLock::folder()
{
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
}
