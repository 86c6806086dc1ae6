#ifndef REGULARFILE_H
#define REGULARFILE_H

#include <QString>

// A file that the program finds by itself (its lock, the J-Link settings, FlashID.xml,
// vendoriD.txt) is used only when it is a regular file: anything else could block the main thread
// when opened, or is not what the program made. Answers an empty text when path holds a regular
// file or nothing (which each user handles in its own way), else the refusal that names it:
// "Unable to <action> '<path>': it is a folder. <remedy>". A link counts as one unless
// followLinks is set.
QString notRegularFileRefusal(const QString &action, const QString &path, bool followLinks,
                              const QString &remedy);

#endif // REGULARFILE_H
