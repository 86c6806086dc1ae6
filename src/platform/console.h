#ifndef CONSOLE_H
#define CONSOLE_H

// Attaches the process to the console of the process that started it and reopens standard output
// and standard error there. True when both streams now write to that console.
bool attachParentConsole();

// Puts a carriage return into the attached console, so that its prompt comes back.
void postConsoleCarriageReturn();

#endif // CONSOLE_H
