#include "portname.h"

#include <QFile>
#include <QHash>
#include <QSerialPortInfo>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

quint64 listings = 0;

QList<QSerialPortInfo> listSystemPorts()
{
    ++listings;
    return QSerialPortInfo::availablePorts();
}

} // namespace

QString uartPortName(const QString &listedName)
{
    return uartPortNames(QStringList{listedName}).first();
}

QStringList uartPortNames(const QStringList &listedNames)
{
    // pyserial opens device paths; the box lists the ports by name.
    QHash<QString, QString> locations;
    const QList<QSerialPortInfo> ports = listSystemPorts();
    for (const QSerialPortInfo &port : ports) {
        // The first of two ports with one name wins, as a search in the list would find it.
        if (!locations.contains(port.portName()))
            locations.insert(port.portName(), port.systemLocation());
    }
    QStringList names;
    names.reserve(listedNames.size());
    for (const QString &name : listedNames)
        names << locations.value(name, name);
    return names;
}

quint64 systemPortListings()
{
    return listings;
}

namespace {

// The device number of the controlling terminal as the kernel tells it through /dev/tty (which
// itself is another device); false where it cannot be told (no controlling terminal, or not Linux).
bool controllingTerminal(dev_t &device)
{
#if defined(__linux__) && defined(TIOCGDEV)
    const int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned int encoded = 0;
    const bool known = ::ioctl(fd, TIOCGDEV, &encoded) == 0;
    ::close(fd);
    // The kernel's encoding: minor's low byte, then the major, then the minor's upper bits.
    device = makedev((encoded & 0xfff00u) >> 8, (encoded & 0xffu) | ((encoded >> 12) & 0xfff00u));
    return known;
#else
    Q_UNUSED(device);
    return false;
#endif
}

} // namespace

bool isOwnTerminal(const QString &port)
{
    struct stat target;
    if (::stat(QFile::encodeName(port).constData(), &target) != 0 || !S_ISCHR(target.st_mode))
        return false;
    struct stat tty;
    if (::stat("/dev/tty", &tty) == 0 && S_ISCHR(tty.st_mode) && tty.st_rdev == target.st_rdev)
        return true;
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat stream;
        if (::isatty(fd) && ::fstat(fd, &stream) == 0 && stream.st_rdev == target.st_rdev)
            return true;
    }
    dev_t device = 0;
    return controllingTerminal(device) && device == target.st_rdev;
}
