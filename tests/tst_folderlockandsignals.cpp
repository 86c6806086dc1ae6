#include "appfolderlock.h"
#include "termination.h"
#include "testsupport.h"

#include <QtTest>

#include <csignal>
#include <unistd.h>

// The two pieces that both front ends use around a run: the application folder's lock and the
// watcher of requests to end the process.
class tst_folderlockandsignals : public QObject
{
    Q_OBJECT
private slots:
    void lockIsExclusive();
    void lockRefusalNamesTheFolder();
    void watcherDeliversSignals_data();
    void watcherDeliversSignals();
    void brokenPipeIsAnError();
};

void tst_folderlockandsignals::lockIsExclusive()
{
    AppFolderLock first;
    QVERIFY(!first.isHeld());
    QVERIFY(first.acquire());
    QVERIFY(first.acquire());
    {
        AppFolderLock second;
        QVERIFY(!second.acquire());
        QVERIFY(!second.isHeld());
        first.release();
        QVERIFY(second.acquire());
        QVERIFY(!first.acquire());
    }
    // The second lock went with its object.
    QVERIFY(first.acquire());
}

void tst_folderlockandsignals::lockRefusalNamesTheFolder()
{
    AppFolderLock first;
    QVERIFY(first.acquire());
    AppFolderLock second;
    QVERIFY(!second.acquire());
    QCOMPARE(second.refusalMessage(),
             "Another WZFlashTool run is using the folder '" +
                     QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) +
                     "'; wait for it to end.");
}

void tst_folderlockandsignals::watcherDeliversSignals_data()
{
    wztest::addTerminationSignalRows();
}

void tst_folderlockandsignals::watcherDeliversSignals()
{
    QFETCH(int, signalNumber);
    TerminationWatcher watcher;
    QSignalSpy spy(&watcher, &TerminationWatcher::terminationRequested);
    QVERIFY(!watcher.isRequested());
    // Delivered to this process, the signal would end it without the watcher.
    QCOMPARE(::raise(signalNumber), 0);
    QVERIFY(watcher.isRequested());
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.count(), 1);
}

void tst_folderlockandsignals::brokenPipeIsAnError()
{
    ignoreBrokenPipe();
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    ::close(fds[0]);
    errno = 0;
    QCOMPARE(::write(fds[1], "x", 1), ssize_t(-1));
    QCOMPARE(errno, EPIPE);
    ::close(fds[1]);
}

QTEST_GUILESS_MAIN(tst_folderlockandsignals)
#include "tst_folderlockandsignals.moc"
