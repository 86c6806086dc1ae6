#include "jlinkregistry.h"

#include <QScopedPointer>
#include <QSettings>

#include <algorithm>

namespace {

// $XDG_CONFIG_HOME/SEGGER/J-Link.ini
QSettings *openSettings()
{
    return new QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("SEGGER"),
                         QStringLiteral("J-Link"));
}

} // namespace

namespace JLinkRegistry {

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
