#ifndef JLINKREGISTRY_H
#define JLINKREGISTRY_H

#include <QString>
#include <QStringList>

// The entries that the J-Link software leaves in the user's settings: a top-level InstallPath and
// one subkey per installed version with its own InstallPath.
namespace JLinkRegistry {

// The file that holds the entries, to be checked before anything reads it (reading a FIFO would
// block); empty where they are not kept in a file.
QString settingsFile();

// The top-level key holds a value InstallPath.
bool hasInstallPath();

// Names of the subkeys in plain case-sensitive string order, the same on every platform.
QStringList versions();

// The InstallPath of one subkey; false when it has none.
bool versionInstallPath(const QString &version, QString &installPath);

// The file name of the J-Link program in the installation folder.
QString programName();

// The separator appended to the installation folder before the program name.
QString folderSeparator();

// The installation folder as handed to the script: with "/" separators throughout.
QString scriptFolder(const QString &folder);

} // namespace JLinkRegistry

#endif // JLINKREGISTRY_H
