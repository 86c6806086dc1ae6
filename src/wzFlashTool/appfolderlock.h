#ifndef APPFOLDERLOCK_H
#define APPFOLDERLOCK_H

#include <QLockFile>
#include <QString>

// One run per application folder: runs there share workFiles and logs, so whatever writes into
// them first holds this lock until it ends. A lock left by a process that died is taken over, and
// so is an old one whose owner cannot be read (as a crash or a power cut may leave it).
class AppFolderLock
{
public:
    // Not yet held; released, when held, as the object goes.
    AppFolderLock();

    AppFolderLock(const AppFolderLock &) = delete;
    AppFolderLock &operator=(const AppFolderLock &) = delete;

    // Takes the lock without waiting; true when it is held now (also when it was already).
    // Writes nothing: on false the caller shows refusalMessage() in its own way.
    bool acquire();
    bool isHeld() const;
    void release();

    // The one line that says why acquire() answered false.
    QString refusalMessage() const;

    // The application folder, as the messages name it.
    static QString folder();

private:
    bool takeOverOwnerlessLock();
    static QString creationRefusal();
    static QString refusalNaming(const QString &causeAndRemedy);

    QLockFile lockFile;
    QString refusal;
};

#endif // APPFOLDERLOCK_H
