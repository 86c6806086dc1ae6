#ifndef WINDOWTEST_H
#define WINDOWTEST_H

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QWidget>
#include <QtTest>

#include <functional>

namespace wztest {

// The window reads its settings while it is made and starts its scripts by name, so before the
// application exists the settings store moves into a temporary folder and the stand-in programs
// come first on PATH.
void prepareWindowTests();

// A named object of the window's form; the test stops when it is missing.
template<class T> T *formChild(QWidget *window, const char *name)
{
    T *child = window->findChild<T *>(QString::fromLatin1(name));
    if (!child)
        qFatal("form object %s not found", name);
    return child;
}

// Runs the application's event loop, calls what from inside it, and answers the status with
// which the loop was ended. A loop that nobody ends is stopped after a minute with status -99.
int execApplication(const std::function<void()> &what);

// Whether no process with this id exists any more (a zombie still counts as existing).
bool processGone(qint64 pid);

} // namespace wztest

#define WZ_WINDOW_TEST_MAIN(TestClass)                                                             \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        wztest::prepareWindowTests();                                                              \
        QApplication app(argc, argv);                                                              \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

#endif // WINDOWTEST_H
