#include "portname.h"

QString uartPortName(const QString &listedName)
{
    return listedName.toUpper();
}
