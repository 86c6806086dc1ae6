#ifndef BATCHCALL_H
#define BATCHCALL_H

#include <QString>

// Whether an argument reaches a batch file run through the command interpreter as one literal
// word that can never start another command.
bool isLiteralBatchArgument(const QString &argument);

#endif // BATCHCALL_H
