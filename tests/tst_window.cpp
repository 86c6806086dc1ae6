/*
 * Tests the single main window: how it is created and found, its state right after construction,
 * its log, its progress bar and end-of-run report, the colours of messages the engine's objects
 * print into it, and leaving it by closing. init gets a fresh window for every test through
 * WzMainWindowProbe, which also reads the window's private state, and cleanupTestCase deletes the
 * last one. Many checks compare colouredLog, which returns the log as "colour|text" lines. Tests
 * that depend on layout show the window and wait until it is exposed.
 */
#include "flashimagehandler.h"
#include "flashtool.h"
#include "privateconfig.h"
#include "windowlog.h"
#include "windowprobe.h"
#include "wzmainwindow.h"

#include <QCheckBox>
#include <QDockWidget>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

using wztest::colouredLog;
using wztest::currentLogColour;

// The single window, its state after construction, the four report operations and the engine's
// messages in window mode, and leaving the window by closing it.
class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();

    void singleInstance();
    void engineMakesTheWindowOnFirstMessage();
    void constructionState();
    void noContextMenu_data();
    void noContextMenu();

    void colouredLines();
    void logLinesArePlainText();
    void logFollowsItsEnd_data();
    void logFollowsItsEnd();
    void logKeepsItsEndThroughResizes_data();
    void logKeepsItsEndThroughResizes();
    void progressValues();
    void flashingFinishedReportsTheOutcome();

    void handlerMessageIsRed();
    void toolMessageColours_data();
    void toolMessageColours();

    void closeWhileIdle();

private:
    // Looks up a form object by name and stops the whole test run with qFatal if it is missing, so
    // a renamed widget fails at once rather than through a null pointer.
    template<typename T> T *child(const QString &name)
    {
        T *widget = window->findChild<T *>(name);
        if (!widget)
            qFatal("no form object %s", qPrintable(name));
        return widget;
    }
    QStringList inputControls() const;

    // Set by init to a fresh window for each test; engineMakesTheWindowOnFirstMessage replaces it
    // with the window the engine made.
    wzMainWindow *window = nullptr;
};

void TestWindow::init()
{
    // Each test starts from a newly built window, so no state carries over.
    window = WzMainWindowProbe::freshWindow();
}

void TestWindow::cleanupTestCase()
{
    // Deletes the window left by the last test.
    WzMainWindowProbe::deleteWindow();
}

// The controls that a run disables and flashingFinished gives back.
QStringList TestWindow::inputControls() const
{
    return {"PITtoolButton",           "radioButtonJTAG",       "radioButtonUART",
            "uartBaudRateLineEdit",    "uartPortComboBoxMulti", "flashRadioButton",
            "coreDumpReadRadioButton", "verifyCheckBox",        "writeProtect",
            "startPushButton",         "resetPushButton",       "clearLogPushButton"};
}

void TestWindow::singleInstance()
{
    // The static instance pointer is the window init made.
    QCOMPARE(wzMainWindow::instance, window);
    const int windows = QApplication::topLevelWidgets().count();

    // Repeated getInstance calls return that window and create no further top-level widget.
    QCOMPARE(wzMainWindow::getInstance(), window);
    QCOMPARE(wzMainWindow::getInstance(), window);

    QCOMPARE(QApplication::topLevelWidgets().count(), windows);
    // The window has no parent, so it is a top-level window.
    QCOMPARE(window->parent(), nullptr);
}

void TestWindow::engineMakesTheWindowOnFirstMessage()
{
    // With no window at all, the engine's first message must create one.
    WzMainWindowProbe::deleteWindow();
    FlashImageHandler handler(false);

    handler.printMsg("first");

    QVERIFY(wzMainWindow::instance);
    window = wzMainWindow::instance;
    // A window made this way stays hidden, while the message is still in its log.
    QVERIFY(!window->isVisible());
    QCOMPARE(colouredLog(window), QStringList({"red|first"}));
}

void TestWindow::constructionState()
{
    QVERIFY(!window->isVisible());
    QCOMPARE(window->windowTitle(), QString("RUVirazIvuro"));
    QCOMPARE(window->contextMenuPolicy(), Qt::NoContextMenu);

    // The task group, write-protect and verify boxes start hidden, and flashing is chosen over
    // core dump reading.
    QVERIFY(child<QGroupBox>("taskGroupBox")->isHidden());
    QVERIFY(child<QCheckBox>("writeProtect")->isHidden());
    QVERIFY(child<QCheckBox>("verifyCheckBox")->isHidden());
    QVERIFY(child<QRadioButton>("flashRadioButton")->isChecked());
    QVERIFY(!child<QRadioButton>("coreDumpReadRadioButton")->isChecked());

    // Hidden, the verify box still holds the flag: on without saved settings.
    QVERIFY(child<QCheckBox>("verifyCheckBox")->isChecked());

    // No tool, handler, partition table or image rows exist before first use, and the window is
    // not busy.
    QCOMPARE(WzMainWindowProbe::flashTool(window), nullptr);
    QCOMPARE(WzMainWindowProbe::imageHandler(window), nullptr);
    QVERIFY(WzMainWindowProbe::pitFilePath(window).isEmpty());
    QVERIFY(WzMainWindowProbe::imageRows(window).isEmpty());
    QVERIFY(!WzMainWindowProbe::busy(window));
    QVERIFY(colouredLog(window).isEmpty());
    QVERIFY(window->statusBar()->currentMessage().isEmpty());
}

void TestWindow::noContextMenu_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QPoint>("where");
    QTest::newRow("tool bar") << "mainToolBar" << QPoint(10, 10);
    QTest::newRow("menu bar") << "menuBar" << QPoint(10, 10);
    // y = 3 lands in the dock's title bar rather than in its contents.
    QTest::newRow("dock title") << "logDockWidget" << QPoint(10, 3);
}

void TestWindow::noContextMenu()
{
    QFETCH(QString, target);
    QFETCH(QPoint, where);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QWidget *widget = child<QWidget>(target);

    // A mouse context-menu request at that point, as a right click would send it.
    QContextMenuEvent event(QContextMenuEvent::Mouse, where, widget->mapToGlobal(where));
    QApplication::sendEvent(widget, &event);
    // Lets any popup the event opened come up before the check.
    QCoreApplication::processEvents();

    QWidget *popup = QApplication::activePopupWidget();
    // Any popup is closed before the comparison, so a failing row leaves none open for later
    // tests.
    if (popup)
        popup->close();
    QCOMPARE(popup, nullptr);
}

void TestWindow::colouredLines()
{
    window->setLogColor("red");
    window->appendLog("an error");
    window->setLogColor("black");
    window->appendLog("plain text");

    QCOMPARE(colouredLog(window), QStringList({"red|an error", "black|plain text"}));

    // A line feed inside a text starts a new line of the same colour.
    window->setLogColor("green");
    window->appendLog("first\nsecond");
    // mid(2) skips the two earlier lines.
    QCOMPARE(colouredLog(window).mid(2), QStringList({"green|first", "green|second"}));
}

void TestWindow::logLinesArePlainText()
{
    window->setLogColor("red");
    // Markup and entities are shown as typed, not interpreted.
    window->appendLog("<b>bold?</b> &amp; <COM>");
    window->setLogColor("black");
    // An empty string still adds one empty line.
    window->appendLog(QString());
    window->appendLog("two\nlines");
    QCOMPARE(colouredLog(window),
             QStringList({"red|<b>bold?</b> &amp; <COM>", "black|", "black|two", "black|lines"}));
}

void TestWindow::logFollowsItsEnd_data()
{
    QTest::addColumn<bool>("scrolledUp");
    QTest::newRow("at the end") << false;
    QTest::newRow("scrolled up to read") << true;
}

void TestWindow::logFollowsItsEnd()
{
    QFETCH(bool, scrolledUp);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *log = child<QTextBrowser>("logTextBrowser");
    QScrollBar *scroll = log->verticalScrollBar();
    // Appends until the log can scroll, with at most 200 lines.
    for (int i = 0; i < 200 && scroll->maximum() == 0; ++i)
        window->appendLog("line " + QString::number(i));
    QVERIFY(scroll->maximum() > 0);
    // While lines are added, the view follows the end.
    QCOMPARE(scroll->value(), scroll->maximum());
    if (scrolledUp)
        scroll->setValue(scroll->maximum() / 2);
    const int before = scroll->value();

    // Entries with line feeds, as every UART run ends with, then a plain one.
    window->appendLog("See 'logs/dbg<COM>.log' file(s) for detailed flash logs\n<COM> is the com "
                      "port number");
    window->appendLog("two\nlines");
    window->appendLog("last");

    // The range grew with the new lines.
    QVERIFY(scroll->maximum() > before);
    // A view at the end moves to the new end; a scrolled-up view keeps its exact value.
    QCOMPARE(scroll->value(), scrolledUp ? before : scroll->maximum());
    // Line feeds inside entries become separate lines in the log text.
    QVERIFY(log->toPlainText().endsWith("<COM> is the com port number\ntwo\nlines\nlast"));
}

void TestWindow::logKeepsItsEndThroughResizes_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("scrolledUp");
    QTest::newRow("UART chosen, at the end") << "uart" << false;
    QTest::newRow("UART chosen, scrolled up") << "uart" << true;
    QTest::newRow("window shortened, at the end") << "shorter" << false;
    QTest::newRow("window shortened, scrolled up") << "shorter" << true;
    QTest::newRow("window heightened, scrolled up") << "taller" << true;
}

// The pane's height changes the scroll range under an unchanged value: a view at the end must
// stay there, a view the user has scrolled up must stay where it is.
void TestWindow::logKeepsItsEndThroughResizes()
{
    QFETCH(QString, change);
    QFETCH(bool, scrolledUp);
    // JTAG mode at a height of 500 is the baseline from which each change starts.
    child<QRadioButton>("radioButtonJTAG")->click();
    window->resize(window->width(), 500);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *log = child<QTextBrowser>("logTextBrowser");
    QScrollBar *scroll = log->verticalScrollBar();
    // 60 lines are enough to need scrolling, which the next check confirms.
    for (int i = 0; i < 60; ++i)
        window->appendLog("refused start " + QString::number(i));
    QVERIFY(scroll->maximum() > 0);
    QCOMPARE(scroll->value(), scroll->maximum());
    if (scrolledUp)
        scroll->setValue(scroll->maximum() / 2);
    const int before = scroll->value();
    const int heightBefore = log->viewport()->height();

    // Choosing UART or resizing the window must change the log viewport's height.
    if (change == "uart")
        child<QRadioButton>("radioButtonUART")->click();
    else
        window->resize(window->width(), change == "shorter" ? 400 : 700);
    // Waits until the layout has actually changed the viewport height.
    QTRY_VERIFY(log->viewport()->height() != heightBefore);
    QCOMPARE(scroll->value(), scrolledUp ? before : scroll->maximum());

    window->appendLog("the last line");
    // A line added afterwards must keep the same rule.
    QCOMPARE(scroll->value(), scrolledUp ? before : scroll->maximum());
}

void TestWindow::progressValues()
{
    QProgressBar *bar = child<QProgressBar>("progressBar");

    window->setProgress(20);
    QCOMPARE(bar->value(), 20);
    window->setProgress(46);
    QCOMPARE(bar->value(), 46);
    window->setProgress(100);
    QCOMPARE(bar->value(), 100);

    // The bar keeps the last value through the end of the run, whatever its outcome.
    window->flashingFinished(true);
    QCOMPARE(bar->value(), 100);
    window->flashingFinished(false);
    QCOMPARE(bar->value(), 100);
}

void TestWindow::flashingFinishedReportsTheOutcome()
{
    // Starts from what a run leaves behind: inputs disabled, core dump file names read-only and a
    // status message shown.
    const QStringList controls = inputControls();
    for (const QString &name : controls)
        child<QWidget>(name)->setEnabled(false);
    child<QLineEdit>("cdM4FileNameLineEdit")->setReadOnly(true);
    child<QLineEdit>("cdHxuFileNameLineEdit")->setReadOnly(true);
    window->statusBar()->showMessage("Started...");

    // Success enables every input, makes both file names editable again, clears busy and shows
    // Done.
    window->flashingFinished(true);

    for (const QString &name : controls)
        QVERIFY2(child<QWidget>(name)->isEnabled(), qPrintable(name));
    QVERIFY(!child<QLineEdit>("cdM4FileNameLineEdit")->isReadOnly());
    QVERIFY(!child<QLineEdit>("cdHxuFileNameLineEdit")->isReadOnly());
    QVERIFY(!WzMainWindowProbe::busy(window));
    QCOMPARE(window->statusBar()->currentMessage(), QString("Done."));

    // Only the start button is disabled this time, so the failure case is checked on it alone.
    child<QWidget>("startPushButton")->setEnabled(false);
    window->flashingFinished(false);

    QVERIFY(child<QWidget>("startPushButton")->isEnabled());
    // Failure clears the status message instead of showing Done.
    QCOMPARE(window->statusBar()->currentMessage(), QString());
    // The outcome shows in the status bar only.
    QVERIFY(colouredLog(window).isEmpty());
}

void TestWindow::handlerMessageIsRed()
{
    // Green is set first, to show the handler's message ignores the current colour.
    window->setLogColor("green");
    FlashImageHandler handler(false);

    // A path inside a folder that does not exist makes loadPit fail and print its error.
    QVERIFY(!handler.loadPit(QDir::tempPath() + "/no such folder/pit.xml"));

    QCOMPARE(colouredLog(window), QStringList({"red|Failed to open the pit XML"}));
    // After the message the colour is back to black, so the next plain line is black.
    QCOMPARE(currentLogColour(window), QString("black"));
    window->appendLog("next");
    QCOMPARE(colouredLog(window).last(), QString("black|next"));
}

void TestWindow::toolMessageColours_data()
{
    // Colours as integers: 0 and 1 index the names red and green below, and 2 is Default.
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("color");
    QTest::addColumn<QString>("expected");

    QTest::newRow("red after green") << 1 << 0 << "red";
    QTest::newRow("green after red") << 0 << 1 << "green";
    // Default keeps the current colour, which every message leaves black.
    QTest::newRow("default after red") << 0 << 2 << "black";
    QTest::newRow("default after green") << 1 << 2 << "black";
    // The largest value the type can hold that names no colour behaves as Default.
    QTest::newRow("unnamed value after red") << 0 << 3 << "black";
}

void TestWindow::toolMessageColours()
{
    QFETCH(int, before);
    QFETCH(int, color);
    QFETCH(QString, expected);
    const QStringList names{"red", "green"};
    // Built with a null handler, since only printMsg is used.
    FlashTool tool(nullptr, FlashTool::Uart, false, false, {"COM1"}, "115200");

    tool.printMsg("before", WzTool::TextColor(before));
    // Every message leaves the current colour black, whatever its own colour.
    QCOMPARE(currentLogColour(window), QString("black"));
    tool.printMsg("the message", WzTool::TextColor(color));

    QCOMPARE(colouredLog(window),
             QStringList({names.at(before) + "|before", expected + "|the message"}));
    QCOMPARE(currentLogColour(window), QString("black"));
}

void TestWindow::closeWhileIdle()
{
    {
        // Stale keys at the top level and inside the 1.0 group, which closing must remove.
        QSettings settings("Orvanta", "WZFlashTool");
        settings.setValue("stale", "from an older version");
        settings.setValue("1.0/stale", "left over");
    }
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));

    // Only the window's own exit may end the loop; the closing of the last window must not.
    QApplication::setQuitOnLastWindowClosed(false);
    // The close is queued, so it happens once exec below runs the loop.
    QTimer::singleShot(0, window, &QWidget::close);
    QTimer guard;
    guard.setSingleShot(true);
    // If closing never ends the loop, the guard ends it after 30 seconds with 99, which fails the
    // status check instead of hanging.
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(30000);
    const int status = QCoreApplication::exec();
    guard.stop();
    // Restores the default for the remaining tests.
    QApplication::setQuitOnLastWindowClosed(true);

    // Status 0 means the window's own exit ended the loop, not the guard.
    QCOMPARE(status, 0);
    QVERIFY(!window->isVisible());
    QSettings settings("Orvanta", "WZFlashTool");
    // Closing removed the stale keys and saved the geometry, the window state and the current
    // options under 1.0.
    QVERIFY(!settings.contains("stale"));
    QVERIFY(!settings.contains("1.0/stale"));
    QVERIFY(!settings.value("1.0/geometry").toByteArray().isEmpty());
    QVERIFY(!settings.value("1.0/windowState").toByteArray().isEmpty());
    // Verify after flash and saveRestoreImages on, baud 115200 and modeJlink off, as this fresh
    // window left them.
    QCOMPARE(settings.value("1.0/verifyAfterFlash").toBool(), true);
    QCOMPARE(settings.value("1.0/saveRestoreImages").toBool(), true);
    QCOMPARE(settings.value("1.0/baudRate").toString(), QString("115200"));
    QCOMPARE(settings.value("1.0/modeJlink").toBool(), false);
}

WZ_TEST_MAIN_PRIVATE_CONFIG(TestWindow)
#include "tst_window.moc"
