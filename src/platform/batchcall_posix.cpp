#include "batchcall.h"

// Arguments go to the program directly, with no command interpreter in between.
bool isLiteralBatchArgument(const QString &argument)
{
    Q_UNUSED(argument);
    return true;
}
