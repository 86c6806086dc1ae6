#ifndef FILEPROBE_H
#define FILEPROBE_H

#include <QString>

// What stands at a path, found without opening anything in a way that could wait: everything runs
// on the main thread, where opening a FIFO would block until a writer comes.
enum class FileKind { Nothing, Regular, Link, Folder, Other };

// With followLinks false a link counts as Link, else what it leads to counts (Nothing for a
// dangling one). Where the system can tell, a regular file is also opened without waiting (and,
// with followLinks false, without following a link) and checked again through what was opened,
// so that something put in its place in between is not taken for it. Nothing also stands for a
// path that cannot be looked at: opening it fails at once as well.
FileKind fileKindAt(const QString &path, bool followLinks);

// Creates path as a new file, writes bytes bytes into it and removes it again: the system's reason
// when a step fails (no space left, a file-size limit, no permission), or an empty text when every
// step succeeds or something already stands at path. Tells why a file that another component
// failed to create could not be made.
QString fileCreationFailure(const QString &path, int bytes);

#endif // FILEPROBE_H
