#include "console.h"

#include <cstdio>
#include <windows.h>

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
