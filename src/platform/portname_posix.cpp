#include "portname.h"

#include <QHash>
#include <QSerialPortInfo>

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
