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
#include <QTextBrowser>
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

WZ_TEST_MAIN_PRIVATE_CONFIG(TestWindowBench)
#include "tst_windowbench.moc"
