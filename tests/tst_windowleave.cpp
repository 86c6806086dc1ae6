#include "fakescripts.h"
#include "flashtool.h"
#include "privateconfig.h"
#include "testsupport.h"
#include "windowdriver.h"
#include "windowlog.h"
#include "windowprobe.h"
#include "windowtest.h"
#include "wzmainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QTextBrowser>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <memory>

using wztest::WindowDriver;

namespace {

const QString closeQuestion =
        "question|Orvanta|Flashing process in progress. Do you want to close it anyway?\nThis "
        "might lead into an unknown state on the hardware.\nClick 'No' to complete flashing and "
        "exit. Click 'Yes' abort flashing and exit.";

// A close request as the window system sends it.
void sendWindowSystemClose(wzMainWindow *window)
{
    QCloseEvent event;
    QCoreApplication::sendEvent(window->windowHandle(), &event);
}

void postWindowSystemClose(wzMainWindow *window)
{
    QCoreApplication::postEvent(window->windowHandle(), new QCloseEvent);
}

} // namespace

// Leaving the window while a flash is under way, by every road and at every moment of the run:
// the question comes, "Yes" starts no script any more, "No" leaves once the run has ended.
class TestWindowLeave : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void leaveEarlyInRun_data();
    void leaveEarlyInRun();
    void yesAfterImageEnded_data();
    void yesAfterImageEnded();
    void askedAgainWhileWaiting_data();
    void askedAgainWhileWaiting();
    void desktopSessionEndsDuringRun();
    void closeQuestionByKey_data();
    void closeQuestionByKey();
    void failedRunAfterNo_data();
    void failedRunAfterNo();

private:
    // A window with pit.xml chosen and both images ticked, UART over fake0 or J-Link.
    WindowDriver &loadedWindow(bool jtag);
    void leaveBy(const QString &road);
    // The scripts started so far: the port for UART, "query" or the tag for J-Link.
    QStringList runs() const;

    QTemporaryDir inputs;
    std::unique_ptr<wztest::FakeScripts> scripts;
    std::unique_ptr<WindowDriver> driver;
    QString pit, boot, app;
};

void TestWindowLeave::initTestCase()
{
    QVERIFY(inputs.isValid());
    pit = inputs.path() + "/pit.xml";
    QVERIFY(wztest::writeFile(pit,
                              "<PIT><FILE tag=\"BOOT\" size=\"0x100\" offset=\"0x20000\"/>"
                              "<FILE tag=\"app\" size=\"0x100\" offset=\"0x30000\"/></PIT>"));
    boot = inputs.path() + "/boot.bin";
    QVERIFY(wztest::writeFile(boot, QByteArray(32, 'b')));
    app = inputs.path() + "/app.bin";
    QVERIFY(wztest::writeFile(app, QByteArray(48, 'a')));

    // A J-Link installation whose commander exists.
    QVERIFY(wztest::writeFile(inputs.path() + "/JLink/JLinkExe", QByteArray()));
    QSettings jlink(QSettings::IniFormat, QSettings::UserScope, "SEGGER", "J-Link");
    jlink.setValue("InstallPath", inputs.path() + "/JLink");
    jlink.setValue("V780/InstallPath", inputs.path() + "/JLink");
}

void TestWindowLeave::init()
{
    scripts.reset(new wztest::FakeScripts);
    QVERIFY(scripts->isValid());
    scripts->writeUartScript();
    scripts->writeJLinkScript();
    scripts->writeFile("FlashID.xml", "<FlashIDs><ID idcode=\"EF4018\"/></FlashIDs>\n");
}

void TestWindowLeave::cleanup()
{
    // Whatever a failed case left held ends by itself once released.
    for (const char *who : {"fake0", "PIT", "BOOT", "app"})
        scripts->setControl(who, "release");
    if (driver && WzMainWindowProbe::flashTool(driver->window))
        QTRY_VERIFY_WITH_TIMEOUT(!WzMainWindowProbe::flashTool(driver->window)->isRunning(), 30000);
    driver.reset();
    scripts.reset();
}

WindowDriver &TestWindowLeave::loadedWindow(bool jtag)
{
    driver.reset(new WindowDriver);
    WindowDriver &d = *driver;
    if (!d.choosePit(pit) || !d.pickImage("BOOT", boot) || !d.pickImage("app", app))
        qWarning("the PIT file or an image could not be chosen");
    if (jtag) {
        d.radioButtonJTAG->click();
        wztest::writeFile(QCoreApplication::applicationDirPath() + "/workFiles/vendoriD.txt",
                          "EF4018\n");
    } else {
        d.radioButtonUART->click();
        d.setPorts({{"fake0", true}});
    }
    d.answerer.seen.clear();
    return d;
}

void TestWindowLeave::leaveBy(const QString &road)
{
    if (road == "button")
        driver->exitPushButton->click();
    else if (road == "action")
        driver->actionExit->trigger();
    else
        sendWindowSystemClose(driver->window);
}

QStringList TestWindowLeave::runs() const
{
    return wztest::scriptRuns(scripts->calls());
}

void TestWindowLeave::leaveEarlyInRun_data()
{
    QTest::addColumn<bool>("jtag");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QStringList>("expectedRuns");
    QTest::addColumn<QString>("lastLine");

    // UART: the close request comes in the run's first event pump, right after the Python check,
    // while the tool does not yet count any port as running.
    QTest::newRow("UART, Yes") << false << true << QStringList() << "Uart flashing Failed";
    QTest::newRow("UART, No") << false << false << QStringList{"fake0"}
                              << "<COM> is the com port number";
    // J-Link: it comes once the partition table is written, before the first image.
    QTest::newRow("J-Link, Yes") << true << true << QStringList{"query", "PIT"}
                                 << "Jtag flashing Failed";
    QTest::newRow("J-Link, No") << true << false << QStringList{"query", "PIT", "BOOT", "app"}
                                << "Binary images successfully flashed.";
}

void TestWindowLeave::leaveEarlyInRun()
{
    QFETCH(bool, jtag);
    QFETCH(bool, yes);
    QFETCH(QStringList, expectedRuns);
    QFETCH(QString, lastLine);

    WindowDriver &d = loadedWindow(jtag);
    QVERIFY(d.isReady());
    d.answerer.answerBox(yes ? QMessageBox::Yes : QMessageBox::No);
    bool closed = false;
    if (jtag) {
        QObject::connect(d.progressBar, &QProgressBar::valueChanged, d.window, [&](int value) {
            // PIT.bin and two images: 20, then 46 once the partition table is written.
            if (value != 46 || closed)
                return;
            closed = true;
            sendWindowSystemClose(d.window);
        });
    }

    const int status = wztest::execApplication([&] {
        if (!jtag) {
            closed = true;
            postWindowSystemClose(d.window);
        }
        d.pressStart();
    });

    QCOMPARE(status, 0);
    QVERIFY(closed);
    QCOMPARE(d.answerer.summary(), QStringList{closeQuestion});
    QCOMPARE(runs(), expectedRuns);
    FlashTool *tool = WzMainWindowProbe::flashTool(d.window);
    QVERIFY(tool);
    QVERIFY(!tool->isRunning());
    QVERIFY(!WzMainWindowProbe::busy(d.window));
    QCOMPARE(d.logLines().last().section('|', 1), lastLine);
    QCOMPARE(d.status(), yes ? QString() : QString("Done."));
    QVERIFY(QSettings("Orvanta", "WZFlashTool").contains("1.0/geometry"));
}

void TestWindowLeave::yesAfterImageEnded_data()
{
    QTest::addColumn<QString>("road");
    QTest::newRow("Exit button") << "button";
    QTest::newRow("Exit action") << "action";
    QTest::newRow("window system") << "close";
}

// The question is asked while the partition table's script runs; that script ends while the
// question is still open, and only then comes "Yes": no image may follow.
void TestWindowLeave::yesAfterImageEnded()
{
    QFETCH(QString, road);

    scripts->setControl("PIT", "hold");
    WindowDriver &d = loadedWindow(true);
    QVERIFY(d.isReady());
    d.answerer.hold(true);
    FlashTool *tool = nullptr;
    bool asked = false;
    bool released = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        tool = WzMainWindowProbe::flashTool(d.window);
        if (!asked) {
            if (runs() == QStringList{"query", "PIT"}) {
                asked = true;
                // From a slot of its own: the question's loop must keep this poll going.
                QTimer::singleShot(0, [this, road] { leaveBy(road); });
            }
            return;
        }
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (!released) {
            released = true;
            scripts->setControl("PIT", "release");
            return;
        }
        // Between two scripts the tool does not report that it runs.
        if (tool && !tool->isRunning() && box->button(QMessageBox::Yes)) {
            poll.stop();
            box->button(QMessageBox::Yes)->click();
        }
    });
    poll.start(20);

    const int status = wztest::execApplication([&] { d.pressStart(); });

    poll.stop();
    QCOMPARE(status, 0);
    QVERIFY(released);
    QCOMPARE(runs(), (QStringList{"query", "PIT"}));
    QVERIFY(tool && !tool->isRunning());
    QCOMPARE(d.logLines().last(), QString("red|Jtag flashing Failed"));
}

void TestWindowLeave::askedAgainWhileWaiting_data()
{
    QTest::addColumn<QString>("road");
    QTest::newRow("Exit button") << "button";
    QTest::newRow("Exit action") << "action";
    QTest::newRow("window system") << "close";
}

// A script that never ends: "No" waits, and leaving again asks again, so that "Yes" still ends it.
void TestWindowLeave::askedAgainWhileWaiting()
{
    QFETCH(QString, road);

    scripts->setControl("fake0", "hold");
    WindowDriver &d = loadedWindow(false);
    QVERIFY(d.isReady());
    d.answerer.answerBox(QMessageBox::No);
    d.answerer.answerBox(QMessageBox::Yes);
    bool leftAgain = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (d.answerer.seen.size() != 1 || QApplication::activeModalWidget())
            return;
        poll.stop();
        // Still there, still waiting for the run.
        if (d.window->isVisible() && WzMainWindowProbe::flashTool(d.window)->isRunning()) {
            leftAgain = true;
            QTimer::singleShot(0, [this, road] { leaveBy(road); });
        }
    });

    const int status = wztest::execApplication([&] {
        d.pressStart();
        QTRY_COMPARE_WITH_TIMEOUT(runs(), QStringList{"fake0"}, 30000);
        leaveBy(road);
        poll.start(20);
    });

    QCOMPARE(status, 0);
    QVERIFY(leftAgain);
    QCOMPARE(d.answerer.summary(), (QStringList{closeQuestion, closeQuestion}));
    // Never released: only the kill ends the script.
    FlashTool *tool = WzMainWindowProbe::flashTool(d.window);
    QTRY_VERIFY_WITH_TIMEOUT(!tool->isRunning(), 30000);
    QVERIFY(!tool->runSucceeded());
    QCOMPARE(d.status(), QString());
}

// A log-off leaves no one to answer the question: the window leaves as "Yes" does.
void TestWindowLeave::desktopSessionEndsDuringRun()
{
    scripts->setControl("fake0", "hold");
    WindowDriver &d = loadedWindow(false);
    QVERIFY(d.isReady());
    QSettings("Orvanta", "WZFlashTool").clear();

    const int status = wztest::execApplication([&] {
        d.pressStart();
        QTRY_COMPARE_WITH_TIMEOUT(runs(), QStringList{"fake0"}, 30000);
        QVERIFY(WzMainWindowProbe::answersSessionEnd(d.window));
        WzMainWindowProbe::sessionEnds(d.window);
    });

    QCOMPARE(status, 0);
    QCOMPARE(d.answerer.summary(), QStringList());
    FlashTool *tool = WzMainWindowProbe::flashTool(d.window);
    QVERIFY(tool);
    QTRY_VERIFY_WITH_TIMEOUT(!tool->isRunning(), 30000);
    QVERIFY(!tool->runSucceeded());
    QCOMPARE(d.status(), QString());
    QVERIFY(QSettings("Orvanta", "WZFlashTool").contains("1.0/geometry"));
}

void TestWindowLeave::closeQuestionByKey_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
}

// A key pressed by habit goes on flashing: the run ends as it would have, then the window leaves.
void TestWindowLeave::closeQuestionByKey()
{
    QFETCH(int, key);

    WindowDriver &d = loadedWindow(false);
    QVERIFY(d.isReady());
    d.answerer.answerKey(Qt::Key(key));

    const int status = wztest::execApplication([&] {
        postWindowSystemClose(d.window);
        d.pressStart();
    });

    QCOMPARE(status, 0);
    QCOMPARE(d.answerer.summary(), QStringList{closeQuestion});
    QCOMPARE(runs(), QStringList{"fake0"});
    QVERIFY(WzMainWindowProbe::flashTool(d.window)->runSucceeded());
    QCOMPARE(d.status(), QString("Done."));
}

void TestWindowLeave::failedRunAfterNo_data()
{
    QTest::addColumn<bool>("jtag");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QStringList>("expectedRuns");
    QTest::addColumn<QStringList>("logEnd");

    QTest::newRow("UART") << false << "fake0" << QStringList{"fake0"}
                          << QStringList{"red|fake0 lost the board",
                                         "black|See 'logs/dbg<COM>.log' file(s) for detailed flash "
                                         "logs",
                                         "black|<COM> is the com port number"};
    QTest::newRow("J-Link") << true << "BOOT" << QStringList{"query", "PIT", "BOOT"}
                            << QStringList{"red|Flashing failed...", "red|Jtag flashing Failed"};
}

// "No" waits for the run; when the run then fails the window stays with the failure in view, and
// the next request to leave goes without a question.
void TestWindowLeave::failedRunAfterNo()
{
    QFETCH(bool, jtag);
    QFETCH(QString, failing);
    QFETCH(QStringList, expectedRuns);
    QFETCH(QStringList, logEnd);

    scripts->setControl(failing, "out", "fake0 lost the board");
    scripts->setControl(failing, "exit", "1");
    WindowDriver &d = loadedWindow(jtag);
    QVERIFY(d.isReady());
    d.answerer.answerBox(QMessageBox::No);
    if (jtag) {
        QObject::connect(d.progressBar, &QProgressBar::valueChanged, d.window, [&](int value) {
            // Once the partition table is written, before the first image.
            if (value == 46 && d.answerer.seen.isEmpty())
                sendWindowSystemClose(d.window);
        });
    }
    // Ends the loop once the window has had its chance to leave after the run.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        FlashTool *tool = WzMainWindowProbe::flashTool(d.window);
        if (WzMainWindowProbe::busy(d.window) || !tool || tool->isRunning())
            return;
        poll.stop();
        QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
    });

    const int status = wztest::execApplication([&] {
        if (!jtag)
            postWindowSystemClose(d.window);
        d.pressStart();
        poll.start(20);
    });

    QCOMPARE(status, 7);
    QCOMPARE(d.answerer.summary(), QStringList{closeQuestion});
    QCOMPARE(runs(), expectedRuns);
    QVERIFY(d.window->isVisible());
    QCOMPARE(d.status(), QString("Flashing failed. The window stays open: see the log."));
    QCOMPARE(d.logLines().mid(d.logLines().size() - logEnd.size()), logEnd);
    QVERIFY(d.logDockWidget->isVisible());
    QScrollBar *scroll = d.logTextBrowser->verticalScrollBar();
    QCOMPARE(scroll->value(), scroll->maximum());

    QCOMPARE(wztest::execApplication([&] { d.exitPushButton->click(); }), 0);
    QCOMPARE(d.answerer.summary(), QStringList{closeQuestion});
}

WZ_TEST_MAIN_PRIVATE_CONFIG(TestWindowLeave)
#include "tst_windowleave.moc"
