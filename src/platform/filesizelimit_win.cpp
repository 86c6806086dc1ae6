#include "filesizelimit.h"

// Windows has no file-size signal: a write past a quota fails by itself.
void failWritesPastFileSizeLimit() { }
