#include "batchcall.h"

// cmd.exe parses its command line again: quotes, its operators and variable expansion would
// let a typed name end the argument or run something else.
bool isLiteralBatchArgument(const QString &argument)
{
    static const QString special = QStringLiteral("\"&|<>^%!()");
    for (const QChar c : argument) {
        if (c.unicode() < 0x20 || special.contains(c))
            return false;
    }
    return true;
}
