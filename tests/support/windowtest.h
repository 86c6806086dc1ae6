#ifndef WINDOWTEST_H
#define WINDOWTEST_H

#include <QString>
#include <QWidget>
#include <QtGlobal>

#include <functional>

namespace wztest {

// A named object of the window's form; the test stops when it is missing.
template<class T> T *formChild(QWidget *window, const char *name)
{
    T *child = window->findChild<T *>(QString::fromLatin1(name));
    if (!child)
        qFatal("form object %s not found", name);
    return child;
}

// Runs the application's event loop, calls what from inside it, and answers the status with
// which the loop was ended. Only an explicit exit ends it, not the closing of the last window;
// a loop that nobody ends is stopped after a minute with status -99.
int execApplication(const std::function<void()> &what);

// Whether no process with this id exists any more (a zombie still counts as existing).
bool processGone(qint64 pid);

} // namespace wztest

#endif // WINDOWTEST_H
