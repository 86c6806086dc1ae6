#include "fakescripts.h"
#include "flashimagehandler.h"
#include "flashtool.h"
#include "messagecatcher.h"

#include <QtTest>

// The check that a suitable "python" answers on the search path, in command-line mode.
class tst_python : public QObject
{
    Q_OBJECT
private slots:
    void versionAnswers_data();
    void versionAnswers();
    void noPythonOnPath();
    void hangingPythonIsJudgedByWhatItPrinted();
    void refusedUartRunStopsAtThePythonCheck();
};

namespace {

const char notFound[] =
        "Not found python in the path. Please install Python 3.4.0 and pyserial module";

QString tooOld(const QString &version)
{
    return "Found " + version + ". Please install Python 3.4.0 or above and pyserial module";
}

FlashTool *newTool(FlashImageHandler &handler)
{
    return new FlashTool(&handler, FlashTool::Uart, true, true, {"COM3"}, "115200");
}

} // namespace

void tst_python::versionAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("3.4.0") << QByteArray("Python 3.4.0") << QByteArray("stdout") << true
                           << QStringList();
    QTest::newRow("3.10.2, minor 10")
            << QByteArray("Python 3.10.2") << QByteArray("stdout") << true << QStringList();
    QTest::newRow("3.3.5") << QByteArray("Python 3.3.5") << QByteArray("stdout") << false
                           << QStringList{tooOld("3.3.5")};
    QTest::newRow("2.7.18 on stderr") << QByteArray("Python 2.7.18") << QByteArray("stderr")
                                      << false << QStringList{tooOld("2.7.18")};
    QTest::newRow("3.6.8 on stderr")
            << QByteArray("Python 3.6.8") << QByteArray("stderr") << true << QStringList();
    QTest::newRow("4.0") << QByteArray("Python 4.0") << QByteArray("stdout") << true
                         << QStringList();
    QTest::newRow("no dot, major 4")
            << QByteArray("Python 4") << QByteArray("stdout") << true << QStringList();
    QTest::newRow("no dot, major 3")
            << QByteArray("Python 3") << QByteArray("stdout") << false << QStringList{tooOld("3")};
    QTest::newRow("not a number") << QByteArray("Python x.y") << QByteArray("stdout") << false
                                  << QStringList{tooOld("x.y")};
    // The first six characters are dropped whatever they are.
    QTest::newRow("other word") << QByteArray("PyPy3 3.9.1") << QByteArray("stdout") << true
                                << QStringList();
    QTest::newRow("shorter than six, used whole")
            << QByteArray("3.9") << QByteArray("stdout") << true << QStringList();
    QTest::newRow("silent") << QByteArray("Python 3.11.2") << QByteArray("silent") << false
                            << QStringList{notFound};
}

void tst_python::versionAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, mode);
    QFETCH(bool, accepted);
    QFETCH(QStringList, messages);

    wztest::FakeScripts scripts;
    QVERIFY(scripts.isValid());
    qputenv("WZ_PY_VERSION", answer);
    qputenv("WZ_PY_VERSION_MODE", mode);
    FlashImageHandler handler(true);
    QScopedPointer<FlashTool> tool(newTool(handler));

    wztest::MessageCatcher catcher;
    QCOMPARE(tool->checkPython(), accepted);
    QCOMPARE(catcher.messages(), messages);
}

void tst_python::noPythonOnPath()
{
    wztest::FakeScripts scripts;
    QVERIFY(scripts.isValid());
    scripts.useNoPython();
    FlashImageHandler handler(true);
    QScopedPointer<FlashTool> tool(newTool(handler));

    wztest::MessageCatcher catcher;
    QVERIFY(!tool->checkPython());
    QCOMPARE(catcher.messages(), QStringList{notFound});
}

void tst_python::hangingPythonIsJudgedByWhatItPrinted()
{
    wztest::FakeScripts scripts;
    QVERIFY(scripts.isValid());
    qputenv("WZ_PY_VERSION", "Python 3.3.5");
    qputenv("WZ_PY_VERSION_MODE", "hang");
    FlashImageHandler handler(true);
    QScopedPointer<FlashTool> tool(newTool(handler));

    wztest::MessageCatcher catcher;
    QElapsedTimer waited;
    waited.start();
    QVERIFY(!tool->checkPython());
    // The answer is judged only once the full bound has passed and the process is killed.
    QVERIFY(waited.elapsed() >= 10000);
    QCOMPARE(catcher.messages(), QStringList{tooOld("3.3.5")});
}

void tst_python::refusedUartRunStopsAtThePythonCheck()
{
    wztest::FakeScripts scripts;
    QVERIFY(scripts.isValid());
    scripts.writeUartScript();
    qputenv("WZ_PY_VERSION", "Python 3.3.5");
    FlashImageHandler handler(true);
    QScopedPointer<FlashTool> tool(newTool(handler));

    wztest::MessageCatcher catcher;
    QVERIFY(!tool->run());
    QVERIFY(!tool->isRunning());
    QVERIFY(!tool->runSucceeded());
    QCOMPARE(catcher.messages(), QStringList{tooOld("3.3.5")});
    QVERIFY(scripts.calls().isEmpty());
}

QTEST_GUILESS_MAIN(tst_python)
#include "tst_python.moc"
