/*
 * Forms Windows port names from the listed names alone, without listing the system's ports, and
 * treats no port as the program's own terminal.
 */
#include "portname.h"

QString uartPortName(const QString &listedName)
{
    // For example, com3 becomes COM3.
    return listedName.toUpper();
}

QStringList uartPortNames(const QStringList &listedNames)
{
    QStringList names;
    names.reserve(listedNames.size());
    for (const QString &name : listedNames)
        names << uartPortName(name);
    return names;
}

// The names are made without asking the system.
quint64 systemPortListings()
{
    return 0;
}

bool isOwnTerminal(const QString &)
{
    return false;
}
