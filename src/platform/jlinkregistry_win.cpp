/*
 * Reads the J-Link entries from the current user's registry key, opening a new QSettings on that
 * key for each question, and gives the program name, separator and script folder in Windows form.
 */
#include "jlinkregistry.h"

#include <QSettings>

#include <algorithm>

namespace {

const char jlinkKey[] = "HKEY_CURRENT_USER\\Software\\SEGGER\\J-Link";

} // namespace

namespace JLinkRegistry {

// The registry holds the entries, and reading it never waits.
QString settingsFile()
{
    return QString();
}

bool hasInstallPath()
{
    return QSettings(QLatin1String(jlinkKey), QSettings::NativeFormat)
            .contains(QStringLiteral("InstallPath"));
}

QStringList versions()
{
    QStringList names = QSettings(QLatin1String(jlinkKey), QSettings::NativeFormat).childGroups();
    // The registry's own order of subkeys is not relied on; sorting gives the same case-sensitive
    // order as the file-based settings elsewhere.
    std::sort(names.begin(), names.end());
    return names;
}

bool versionInstallPath(const QString &version, QString &installPath)
{
    QSettings subkey(QLatin1String(jlinkKey) + QLatin1Char('\\') + version,
                     QSettings::NativeFormat);
    if (!subkey.contains(QStringLiteral("InstallPath")))
        return false;
    installPath = subkey.value(QStringLiteral("InstallPath")).toString();
    return true;
}

QString programName()
{
    return QStringLiteral("JLink.exe");
}

QString folderSeparator()
{
    return QStringLiteral("\\");
}

QString scriptFolder(const QString &folder)
{
    QString result = folder;
    // For example, C:\Program Files\SEGGER\JLink becomes C:/Program Files/SEGGER/JLink.
    return result.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

} // namespace JLinkRegistry
