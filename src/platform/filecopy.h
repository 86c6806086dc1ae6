#ifndef FILECOPY_H
#define FILECOPY_H

#include <QString>

// Copies the bytes and the permissions of the regular file source to destination, which must not
// exist yet. The copy must come out expectedSize bytes long (or, when expectedSize is negative,
// as long as the source was when it was opened): a source that is no regular file, or that
// changes while it is copied, is refused. A failed copy leaves no destination behind. The copy is
// not flushed to the disk: the staged images are read back at once by the flashing scripts, and a
// sync per image would cost more than the copy itself.
bool copyFileContents(const QString &source, const QString &destination, qint64 expectedSize);

#endif // FILECOPY_H
