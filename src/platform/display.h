#ifndef DISPLAY_H
#define DISPLAY_H

#include <QString>

// Why the window cannot be shown in this session ("none was found (DISPLAY is not set)"); empty
// when it can, as far as can be told before the application object exists. Qt aborts the process
// when its platform plugin cannot start, so the window road asks this first.
QString missingDisplay();

#endif // DISPLAY_H
