#include "display.h"

// A Windows session always has its desktop.
QString missingDisplay()
{
    return QString();
}
