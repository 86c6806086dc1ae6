#include "portname.h"

#include <QSerialPortInfo>

QString uartPortName(const QString &listedName)
{
    // pyserial opens device paths; the box lists the ports by name.
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &port : ports) {
        if (port.portName() == listedName)
            return port.systemLocation();
    }
    return listedName;
}
