#include "appfolderlock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

// A run writes its owner into the lock at once after making it; a lock without a readable owner
// that is older than this was left by a crash or a power cut.
const qint64 ownerlessLockAgeMs = 5000;

QString lockFilePath()
{
    return QCoreApplication::applicationDirPath() + "/" + "WZFlashTool.lock";
}

} // namespace

AppFolderLock::AppFolderLock() : lockFile(lockFilePath())
{
    // A run may take far longer than any age limit; only a dead owner makes the lock stale.
    lockFile.setStaleLockTime(0);
}

bool AppFolderLock::acquire()
{
    if (lockFile.isLocked())
        return true;
    // QLockFile takes over a lock whose owner has died at once, even without waiting.
    if (lockFile.tryLock(0))
        return true;
    if (lockFile.error() != QLockFile::LockFailedError) {
        refusal = refusalNaming("it cannot be created in this folder. Make the folder writable "
                                "for this user and start again.");
        return false;
    }
    const QFileInfo info(lockFilePath());
    if (info.isSymLink())
        refusal = refusalNaming("it is a link. Remove it and start again.");
    else if (info.isDir())
        refusal = refusalNaming("it is a folder. Remove it and start again.");
    else if (info.exists() && !info.isFile())
        refusal = refusalNaming("it is not a regular file. Remove it and start again.");
    else if (info.exists() && !info.isReadable())
        refusal = refusalNaming("it cannot be read. If no WZFlashTool run is going on, remove "
                                "it and start again.");
    else if (takeOverOwnerlessLock())
        return true;
    else
        refusal = "Another WZFlashTool run is using the folder '" + folder() +
                "'; wait for it to end.";
    return false;
}

// Removes a lock whose owner cannot be read and that is too old to be one being written now, and
// takes the lock. Another run doing the same at the same time is kept out by a second lock, so
// that one of them cannot remove the lock that the other has just taken.
bool AppFolderLock::takeOverOwnerlessLock()
{
    QLockFile removal(lockFilePath() + ".rmlock");
    if (!removal.tryLock(0))
        return false;
    qint64 pid = 0;
    QString host;
    QString application;
    const QFileInfo info(lockFilePath());
    if (!info.exists())
        return lockFile.tryLock(0); // its run has just ended
    if (lockFile.getLockInfo(&pid, &host, &application))
        return false;
    const qint64 age = info.lastModified().msecsTo(QDateTime::currentDateTime());
    if (qAbs(age) <= ownerlessLockAgeMs || !QFile::remove(lockFilePath()))
        return false;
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
    return refusal;
}

QString AppFolderLock::refusalNaming(const QString &causeAndRemedy)
{
    return "Unable to take the lock file '" + QDir::toNativeSeparators(lockFilePath()) +
            "': " + causeAndRemedy;
}

QString AppFolderLock::folder()
{
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
}
