#include "fakescripts.h"
#include "flashtool.h"
#include "privateconfig.h"
#include "qmulticombobox.h"
#include "testsupport.h"
#include "windowdriver.h"
#include "windowlog.h"
#include "windowprobe.h"
#include "windowtest.h"
#include "wzmainwindow.h"

#include <QDockWidget>
#include <QLayout>
#include <QRadioButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

#include <memory>

using wztest::WindowDriver;

// The window on a flashing bench: many ports on a small screen, and scripts that print much.
class TestWindowBench : public QObject
{
    Q_OBJECT

private slots:
    void manyPortsFitASmallScreen_data();
    void manyPortsFitASmallScreen();
    void scriptThatPrintsMuch_data();
    void scriptThatPrintsMuch();
};

void TestWindowBench::manyPortsFitASmallScreen_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("ports");
    QTest::newRow("8 COM ports") << "COM" << 8;
    QTest::newRow("16 COM ports") << "COM" << 16;
    QTest::newRow("16 USB ports") << "ttyUSB" << 16;
    QTest::newRow("32 COM ports") << "COM" << 32;
}

// The port box shows as much of the list as its width allows, the whole list in its tooltip; the
// window can still be made as narrow as an 800-pixel screen.
void TestWindowBench::manyPortsFitASmallScreen()
{
    QFETCH(QString, prefix);
    QFETCH(int, ports);

    WindowDriver d;
    QVERIFY(d.isReady());
    QList<QPair<QString, bool>> entries;
    QStringList names;
    for (int i = 1; i <= ports; ++i) {
        names << prefix + QString::number(i);
        entries.append({names.last(), true});
    }
    d.setPorts(entries);
    // As the window lists the system's ports.
    d.uartPortComboBoxMulti->setDisplayText(names.join(", "));
    // The layouts of the dock and of the window take the change through posted requests.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

    QVERIFY2(d.window->minimumSizeHint().width() < 800,
             qPrintable(QString::number(d.window->minimumSizeHint().width())));
    d.window->resize(800, d.window->height());
    QCOMPARE(d.window->width(), 800);
    QCOMPARE(d.uartPortComboBoxMulti->toolTip(), names.join(", "));
}

void TestWindowBench::scriptThatPrintsMuch_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<bool>("stop");
    QTest::newRow("150 000 short lines") << 150000 << 47 << false;
    QTest::newRow("2000 long lines") << 2000 << 5000 << false;
    QTest::newRow("stopped during the append") << 150000 << 47 << true;
}

// The log takes a port's output in pieces, the window answering between them, and keeps its
// newest lines only; a stop served between two pieces ends the append.
void TestWindowBench::scriptThatPrintsMuch()
{
    QFETCH(int, lines);
    QFETCH(int, lineLength);
    QFETCH(bool, stop);

    QTemporaryDir inputs;
    QVERIFY(inputs.isValid());
    const QString pit = inputs.filePath("pit.xml");
    QVERIFY(wztest::writeFile(pit,
                              "<PIT><FILE tag=\"APP\" size=\"0x100\" offset=\"0x20000\"/></PIT>"));
    const QString image = inputs.filePath("app.bin");
    QVERIFY(wztest::writeFile(image, QByteArray(16, 'a')));
    wztest::FakeScripts scripts;
    QVERIFY(scripts.isValid());
    scripts.writeUartScript();
    QByteArray output;
    output.reserve(lines * (lineLength + 1));
    for (int i = 1; i <= lines; ++i) {
        const QByteArray number = QByteArray::number(i).rightJustified(6, '0');
        output += "line " + number + " " + QByteArray(lineLength - 12, 'x') + "\n";
    }
    scripts.setControl("fake0", "out", output);

    WindowDriver d;
    QVERIFY(d.isReady());
    QVERIFY(d.choosePit(pit));
    QVERIFY(d.pickImage("APP", image));
    d.radioButtonUART->click();
    d.setPorts({{"fake0", true}});
    const int linesBefore = d.logTextBrowser->document()->blockCount();

    // Fires while the output goes into the log: some of it is in, and the run has not ended.
    int answeredDuringAppend = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        FlashTool *tool = WzMainWindowProbe::flashTool(d.window);
        if (tool && !tool->isRunning() && !WzMainWindowProbe::busy(d.window)) {
            QCoreApplication::exit(5);
            return;
        }
        if (!tool || d.logTextBrowser->document()->blockCount() <= linesBefore + 2)
            return;
        // As a stop request of the system reaches the window.
        if (stop && answeredDuringAppend == 0)
            d.window->abortAndLeave();
        ++answeredDuringAppend;
    });
    tick.start(10);

    const int status = wztest::execApplication([&] { d.pressStart(); });
    tick.stop();

    const QStringList log = d.logLines();
    QVERIFY(answeredDuringAppend > 0);
    QVERIFY2(log.size() <= 20000, qPrintable(QString::number(log.size())));
    QVERIFY(d.logTextBrowser->document()->characterCount() <= 2 * 1024 * 1024);
    const QString lastLine = "green|line " + QString::number(lines).rightJustified(6, '0') + " " +
            QString(lineLength - 12, 'x');
    if (stop) {
        QCOMPARE(status, 0);
        QVERIFY(!log.contains(lastLine));
        return;
    }
    QCOMPARE(status, 5);
    QCOMPARE(d.status(), QString("Done."));
    QCOMPARE(log.mid(log.size() - 4),
             (QStringList{lastLine, "green|",
                          "black|See 'logs/dbg<COM>.log' file(s) for detailed flash logs",
                          "black|<COM> is the com port number"}));
}

WZ_TEST_MAIN_PRIVATE_CONFIG(TestWindowBench)
#include "tst_windowbench.moc"
