#ifndef PORTNAME_H
#define PORTNAME_H

#include <QString>

// The name under which the UART script opens a port listed by the system. Windows port names
// are case-insensitive and passed upper-cased; POSIX device names are case-sensitive.
QString uartPortName(const QString &listedName);

#endif // PORTNAME_H
