#include "display.h"

#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <QtGlobal>

namespace {

bool isSet(const char *name)
{
    return !qEnvironmentVariableIsEmpty(name);
}

// What keeps a platform plugin of this name from reaching its display server; empty when nothing
// does. Whether the server answers cannot be known without linking its client library, so the
// rule goes by what the plugins themselves look at first: xcb needs DISPLAY, Wayland needs
// WAYLAND_DISPLAY or its default socket. Every other plugin (offscreen, minimal, eglfs, linuxfb,
// vnc, ...) draws without a display server and counts as able.
QString platformProblem(const QByteArray &platform)
{
    if (platform == "xcb")
        return isSet("DISPLAY") ? QString() : QString("DISPLAY is not set");
    if (platform.startsWith("wayland")) {
        if (isSet("WAYLAND_DISPLAY"))
            return QString();
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (!runtime.isEmpty() && QFileInfo::exists(QFile::decodeName(runtime + "/wayland-0")))
            return QString();
        return "WAYLAND_DISPLAY is not set";
    }
    return QString();
}

} // namespace

QString missingDisplay()
{
#ifdef Q_OS_MACOS
    return QString();
#else
    // QT_QPA_PLATFORM names the plugin, or several to try in turn separated by ";", each
    // possibly followed by ":" and its options; unset, Qt 5 starts xcb.
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM").trimmed();
    const QList<QByteArray> candidates =
            chosen.isEmpty() ? QList<QByteArray>{"xcb"} : chosen.split(';');
    QStringList problems;
    for (const QByteArray &candidate : candidates) {
        const QString problem = platformProblem(candidate.split(':').first().trimmed());
        if (problem.isEmpty())
            return QString();
        if (!problems.contains(problem))
            problems << problem;
    }
    QString missing = "none was found (" + problems.join(", ");
    if (!chosen.isEmpty())
        missing += ", QT_QPA_PLATFORM is \"" + QString::fromLocal8Bit(chosen) + "\"";
    return missing + ")";
#endif
}
