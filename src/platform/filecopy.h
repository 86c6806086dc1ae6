#ifndef FILECOPY_H
#define FILECOPY_H

#include <QString>

// Copies the bytes and the permissions of the file source to destination, which must not exist
// yet. A failed copy leaves no destination behind. The copy is not flushed to the disk: the
// staged images are read back at once by the flashing scripts, and a sync per image would cost
// more than the copy itself.
bool copyFileContents(const QString &source, const QString &destination);

#endif // FILECOPY_H
