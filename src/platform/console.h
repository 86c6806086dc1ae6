#ifndef CONSOLE_H
#define CONSOLE_H

// Opens standard input, output and error on the null device where they are closed, so that the
// files the program opens later cannot take their place and receive its messages. Called first
// thing in main, before anything is opened; the streams found closed count as closed for
// attachParentConsole all the same.
void openClosedStandardStreams();

// Attaches the process to the console of the process that started it and reopens standard output
// and standard error there. True when both streams now write to that console.
bool attachParentConsole();

// Puts a carriage return into the attached console, so that its prompt comes back.
void postConsoleCarriageReturn();

#endif // CONSOLE_H
