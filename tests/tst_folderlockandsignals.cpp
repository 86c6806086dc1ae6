#include "appfolderlock.h"
#include "termination.h"
#include "testsupport.h"

#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

// The two pieces that both front ends use around a run: the application folder's lock and the
// watcher of requests to end the process.
class tst_folderlockandsignals : public QObject
{
    Q_OBJECT
private slots:
    void lockIsExclusive();
    void lockRefusalNamesTheFolder();
    void lockWithoutOwner_data();
    void lockWithoutOwner();
    void watcherDeliversSignals_data();
    void watcherDeliversSignals();
    void requestPendingAndName_data();
    void requestPendingAndName();
    void secondRequestEndsTheProcess_data();
    void secondRequestEndsTheProcess();
    void handlerHoldsBackTheOtherRequests_data();
    void handlerHoldsBackTheOtherRequests();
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

void tst_folderlockandsignals::lockWithoutOwner_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<bool>("takenOver");
    QTest::newRow("empty, an hour old") << QByteArray() << 3600 << true;
    QTest::newRow("garbled, a minute old") << QByteArray("\xff\xfe\n\n") << 60 << true;
    QTest::newRow("no process number, an hour old")
            << QByteArray("\nWZFlashTool\n") << 3600 << true;
    // A run that has just made its lock may not have written its owner yet.
    QTest::newRow("empty, just made") << QByteArray() << 0 << false;
    QTest::newRow("garbled, in the future") << QByteArray("x") << -3600 << true;
}

void tst_folderlockandsignals::lockWithoutOwner()
{
    QFETCH(QByteArray, content);
    QFETCH(int, ageSeconds);
    QFETCH(bool, takenOver);
    const QString path = QCoreApplication::applicationDirPath() + "/WZFlashTool.lock";
    QVERIFY(wztest::writeFile(path, content));
    const time_t then = ::time(nullptr) - ageSeconds;
    struct utimbuf times = {then, then};
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
    AppFolderLock lock;
    QCOMPARE(lock.acquire(), takenOver);
    if (takenOver) {
        // The lock is a fresh one of this process.
        QVERIFY(wztest::readFile(path).startsWith(
                QByteArray::number(QCoreApplication::applicationPid()) + "\n"));
        lock.release();
        QVERIFY(!QFileInfo::exists(path));
    } else {
        QCOMPARE(lock.refusalMessage(),
                 "Another WZFlashTool run is using the folder '" + AppFolderLock::folder() +
                         "'; wait for it to end.");
        QCOMPARE(wztest::readFile(path), content);
        QVERIFY(QFile::remove(path));
    }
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

namespace {

// Set in the environment of a copy of this test that only installs a watcher and then blocks its
// main thread, as a run does that is stuck in a call that never returns.
const char blockerVariable[] = "WZ_TEST_BLOCK_WITH_WATCHER";

int blockWithWatcher()
{
    TerminationWatcher watcher;
    fputs("ready\n", stdout);
    fflush(stdout);
    for (;;)
        ::sleep(60);
}

} // namespace

void tst_folderlockandsignals::requestPendingAndName_data()
{
    wztest::addTerminationSignalRows();
}

void tst_folderlockandsignals::requestPendingAndName()
{
    QFETCH(int, signalNumber);
    QVERIFY(!TerminationWatcher::requestPending());
    {
        TerminationWatcher watcher;
        QVERIFY(!TerminationWatcher::requestPending());
        QCOMPARE(watcher.requestName(), QString());
        QCOMPARE(::raise(signalNumber), 0);
        QVERIFY(TerminationWatcher::requestPending());
        QCOMPARE(watcher.requestName(),
                 QString::fromLatin1(wztest::terminationSignalName(signalNumber)));
        // Another request at once neither ends the process nor renames the first.
        QCOMPARE(::raise(signalNumber == SIGINT ? SIGTERM : SIGINT), 0);
        QCOMPARE(watcher.requestName(),
                 QString::fromLatin1(wztest::terminationSignalName(signalNumber)));
        QSignalSpy spy(&watcher, &TerminationWatcher::terminationRequested);
        QVERIFY(spy.wait(5000));
    }
    // Gone with its watcher; a new one starts without a request.
    QVERIFY(!TerminationWatcher::requestPending());
    TerminationWatcher next;
    QVERIFY(!TerminationWatcher::requestPending());
    QCOMPARE(next.requestName(), QString());
}

void tst_folderlockandsignals::secondRequestEndsTheProcess_data()
{
    wztest::addTerminationSignalRows();
}

// A process whose main thread is blocked never serves a request; the second one, a second or
// more after the first, ends it by the signal's default action.
void tst_folderlockandsignals::secondRequestEndsTheProcess()
{
    QFETCH(int, signalNumber);
    QProcess blocker;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(blockerVariable, "1");
    blocker.setProcessEnvironment(env);
    blocker.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(blocker.waitForReadyRead(10000));
    QCOMPARE(blocker.readLine(), QByteArray("ready\n"));
    const pid_t pid = pid_t(blocker.processId());

    QCOMPARE(::kill(pid, signalNumber), 0);
    // Within the second the request only counts once more.
    QCOMPARE(::kill(pid, signalNumber), 0);
    QVERIFY(!blocker.waitForFinished(300));
    QThread::msleep(1100);
    QCOMPARE(::kill(pid, signalNumber), 0);
    const bool ended = blocker.waitForFinished(10000);
    if (!ended) {
        blocker.kill();
        blocker.waitForFinished();
    }
    QVERIFY(ended);
    QCOMPARE(blocker.exitStatus(), QProcess::CrashExit);
    QCOMPARE(blocker.exitCode(), signalNumber);
}

void tst_folderlockandsignals::handlerHoldsBackTheOtherRequests_data()
{
    wztest::addTerminationSignalRows();
}

// The handler notes the first request's signal and time in two steps; no other request may come
// in between.
void tst_folderlockandsignals::handlerHoldsBackTheOtherRequests()
{
    QFETCH(int, signalNumber);
    TerminationWatcher watcher;
    struct sigaction action = {};
    QCOMPARE(::sigaction(signalNumber, nullptr, &action), 0);
    for (const int other : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        if (other != signalNumber)
            QVERIFY2(sigismember(&action.sa_mask, other) == 1,
                     wztest::terminationSignalName(other).constData());
    }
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

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(blockerVariable))
        return blockWithWatcher();
    tst_folderlockandsignals test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_folderlockandsignals.moc"
