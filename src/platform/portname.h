#ifndef PORTNAME_H
#define PORTNAME_H

#include <QString>

// The name under which the UART script opens a port listed by the system. Windows port names
// are case-insensitive and passed upper-cased; elsewhere the script gets the listed port's device
// path (such as /dev/ttyS0), and a name the system does not list passes unchanged.
QString uartPortName(const QString &listedName);

#endif // PORTNAME_H
