#ifndef FILECOPY_H
#define FILECOPY_H

#include <QString>

#include <functional>

// Copies the bytes and the permissions of the regular file source to destination, which must not
// exist yet. The copy must come out expectedSize bytes long (or, when expectedSize is negative,
// as long as the source was when it was opened): a source that is no regular file, or whose size
// or modification time changes while it is copied, is refused. A failed copy leaves no
// destination behind. On Windows the copy is never read-only, since a read-only file cannot be
// removed there and the next copy of the same name removes this one first. The copy is not
// flushed to the disk: the staged images are read back at once by the flashing scripts, and a
// sync per image would cost more than the copy itself.
// stop, when set, is asked between the blocks of the copy (a few MiB each): when it answers true
// the copy ends there and fails, and its partial destination is removed. A file of one block is
// copied without asking.
bool copyFileContents(const QString &source, const QString &destination, qint64 expectedSize,
                      const std::function<bool()> &stop = std::function<bool()>());

// Called, when set, with the source's path once its bytes are copied and before the source is
// looked at again: lets a test change the source in the middle of a copy.
extern void (*copyFileContentsPause)(const QString &source);

#endif // FILECOPY_H
