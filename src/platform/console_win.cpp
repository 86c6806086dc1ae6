#include "console.h"

#include <cstdio>
#include <windows.h>

// Nothing to do: files are opened as Windows handles, never as the C runtime's descriptors 0 to 2,
// so a missing standard stream cannot make a file the target of the program's messages; the
// console attachment reopens the streams it needs.
void openClosedStandardStreams() { }

bool attachParentConsole()
{
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return false;
    if (GetStdHandle(STD_OUTPUT_HANDLE) == INVALID_HANDLE_VALUE)
        return false;
    (void)freopen("CONOUT$", "w", stdout);
    (void)setvbuf(stdout, nullptr, _IONBF, 0);
    if (GetStdHandle(STD_ERROR_HANDLE) == INVALID_HANDLE_VALUE)
        return false;
    (void)freopen("CONOUT$", "w", stderr);
    (void)setvbuf(stderr, nullptr, _IONBF, 0);
    return true;
}

// The console takes a posted WM_CHAR 13 as a press of Enter, which brings its prompt back.
void postConsoleCarriageReturn()
{
    HWND console = GetConsoleWindow();
    if (console)
        PostMessageA(console, WM_CHAR, 13, 0);
}
