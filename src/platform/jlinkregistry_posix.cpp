#include "jlinkregistry.h"

#include <QScopedPointer>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

namespace {

// Named as a file, not by organisation and application: QSettings would then also read files
// beside and outside the user's folder, which nothing checks before they are read.
QSettings *openSettings()
{
    return new QSettings(JLinkRegistry::settingsFile(), QSettings::IniFormat);
}

} // namespace

namespace JLinkRegistry {

// $XDG_CONFIG_HOME/SEGGER/J-Link.ini
QString settingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            QStringLiteral("/SEGGER/J-Link.ini");
}

bool hasInstallPath()
{
    QScopedPointer<QSettings> settings(openSettings());
    return settings->contains(QStringLiteral("InstallPath"));
}

QStringList versions()
{
    QScopedPointer<QSettings> settings(openSettings());
    QStringList names = settings->childGroups();
    std::sort(names.begin(), names.end());
    return names;
}

bool versionInstallPath(const QString &version, QString &installPath)
{
    QScopedPointer<QSettings> settings(openSettings());
    settings->beginGroup(version);
    if (!settings->contains(QStringLiteral("InstallPath")))
        return false;
    installPath = settings->value(QStringLiteral("InstallPath")).toString();
    return true;
}

QString programName()
{
    return QStringLiteral("JLinkExe");
}

QString folderSeparator()
{
    return QStringLiteral("/");
}

// A backslash is an ordinary file-name character here, so the folder passes unchanged.
QString scriptFolder(const QString &folder)
{
    return folder;
}

} // namespace JLinkRegistry
