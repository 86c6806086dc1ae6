#ifndef PORTNAME_H
#define PORTNAME_H

#include <QString>
#include <QStringList>

// The name under which the UART script opens a port listed by the system. Windows port names
// are case-insensitive and passed upper-cased; elsewhere the script gets the listed port's device
// path (such as /dev/ttyS0), and a name the system does not list passes unchanged.
QString uartPortName(const QString &listedName);

// uartPortName of each name, in order. The system's ports are listed once for the whole list.
QStringList uartPortNames(const QStringList &listedNames);

// Whether the port is the terminal that this program runs in: /dev/tty, the controlling terminal,
// or the terminal on a standard stream. A script on it would be stopped by the terminal's job
// control, and it is no board's port anyway. Never so on Windows, which has no such terminals.
bool isOwnTerminal(const QString &port);

// How many times the system's serial ports have been listed since the program started. Listing
// them takes tens of milliseconds; tests count through this that a start lists them once.
quint64 systemPortListings();

#endif // PORTNAME_H
