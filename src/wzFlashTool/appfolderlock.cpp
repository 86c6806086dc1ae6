#include "appfolderlock.h"

#include "fileprobe.h"
#include "regularfile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

// A run writes its owner into the lock at once after making it; a lock without a readable owner
// that is older than this was left by a crash or a power cut.
const qint64 ownerlessLockAgeMs = 5000;

// More than QLockFile writes into a lock (its owner's process, program and host).
const int lockContentBytes = 1024;

QString lockFilePath()
{
    return QCoreApplication::applicationDirPath() + "/" + "WZFlashTool.lock";
}

// Kept by a run while it removes a lock without owner.
QString removalLockPath()
{
    return lockFilePath() + ".rmlock";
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
    // QLockFile reads an existing lock to find its owner: a FIFO there would block it for ever.
    // Neither lock is followed through a link.
    for (const QString &path : {lockFilePath(), removalLockPath()}) {
        refusal = notRegularFileRefusal("take the lock file", path, false,
                                        "Remove it and start again.");
        if (!refusal.isEmpty())
            return false;
    }
    // QLockFile takes over a lock whose owner has died at once, even without waiting.
    if (lockFile.tryLock(0))
        return true;
    if (lockFile.error() != QLockFile::LockFailedError) {
        refusal = creationRefusal();
        return false;
    }
    const QFileInfo info(lockFilePath());
    if (info.exists() && !info.isReadable())
        refusal = refusalNaming("it cannot be read. If no WZFlashTool run is going on, remove "
                                "it and start again.");
    else if (takeOverOwnerlessLock())
        return true;
    else
        refusal = "Another WZFlashTool run is using the folder '" + folder() +
                "'; wait for it to end.";
    return false;
}

// QLockFile does not tell why it could not make the lock: making a file of its size in its place
// finds the system's reason (a full disk, a file-size limit, no permission).
QString AppFolderLock::creationRefusal()
{
    const QString reason = fileCreationFailure(lockFilePath(), lockContentBytes);
    if (reason.isEmpty())
        return refusalNaming("it cannot be created in this folder. Make the folder writable "
                             "for this user and start again.");
    return refusalNaming("it cannot be created in this folder (" + reason +
                         "). Make sure this user can write a file into the folder and start "
                         "again.");
}

// Removes a lock whose owner cannot be read and that is too old to be one being written now, and
// takes the lock. Another run doing the same at the same time is kept out by a second lock, so
// that one of them cannot remove the lock that the other has just taken.
bool AppFolderLock::takeOverOwnerlessLock()
{
    QLockFile removal(removalLockPath());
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
