#include "cmdlinetool.h"
#include "fakescripts.h"
#include "flashtool.h"
#include "messagecatcher.h"
#include "portname.h"
#include "privateconfig.h"
#include "testsupport.h"
#include "windowdriver.h"
#include "windowprobe.h"

#include <QLineEdit>
#include <QRadioButton>
#include <QSerialPortInfo>
#include <QtTest>

// The names under which the UART script opens the ports, and how often a start asks the system
// for its serial ports.
class tst_portnames : public QObject
{
    Q_OBJECT
private slots:
    void listedNamesBecomeDevicePaths();
    void commandLineListsPortsOnce_data();
    void commandLineListsPortsOnce();
    void windowStartListsPortsOnce();
};

namespace {

QString portList(int count, int repeated)
{
    QStringList ports;
    for (int i = 0; i < count; ++i)
        ports << QString("/dev/wz-test-port%1").arg(i);
    if (repeated >= 0)
        ports << ports.at(repeated);
    return ports.join(',');
}

} // namespace

// Each listed port by its device path, in the order given; a name the system does not list, and
// a path already, pass unchanged.
void tst_portnames::listedNamesBecomeDevicePaths()
{
    QStringList names{"wz-not-a-port", "/dev/wz-not-a-port"};
    QStringList expected = names;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (auto it = ports.crbegin(); it != ports.crend(); ++it) {
        names << it->portName();
        expected << it->systemLocation();
    }
    names << names.first();
    expected << expected.first();
    QCOMPARE(uartPortNames(names), expected);
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(uartPortName(names.at(i)), expected.at(i));
}

void tst_portnames::commandLineListsPortsOnce_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("repeated"); // the index of a port given twice, or -1
    QTest::addColumn<QString>("refusal");

    // Without --files the command line stops right after the port checks.
    const QString noFiles("Parser Error:  Missing input files in given options. use --files "
                          "\"TAG1=file1,TAG2=file2,TAG3=file3\" to give the tagname and actual "
                          "file name as a pair.");
    QTest::newRow("one port") << 1 << -1 << noFiles;
    QTest::newRow("64 ports") << 64 << -1 << noFiles;
    QTest::newRow("64 ports, the last one given twice")
            << 64 << 63 << "Parser Error:  com port given twice in --port: \"/dev/wz-test-port63\"";
}

void tst_portnames::commandLineListsPortsOnce()
{
    QFETCH(int, count);
    QFETCH(int, repeated);
    QFETCH(QString, refusal);

    QStringList arguments{"WZFlashTool", "--uart", "--port", portList(count, repeated),
                          "--baud",      "115200"};
    const quint64 before = systemPortListings();
    wztest::MessageCatcher catcher;
    CmdLineTool tool;
    QVERIFY(!tool.run(arguments));
    QCOMPARE(catcher.messages(), QStringList{refusal});
    QCOMPARE(systemPortListings() - before, quint64(1));
}

// The window's Start with 64 ticked ports: one listing for all of them.
void tst_portnames::windowStartListsPortsOnce()
{
    QTemporaryDir inputs;
    const QString pit = inputs.path() + "/pit.xml";
    QVERIFY(wztest::writeFile(pit,
                              "<PIT><FILE tag=\"BOOT\" size=\"0x100\" offset=\"0x20000\"/></PIT>"));
    wztest::FakeScripts scripts;
    QVERIFY(scripts.isValid());
    scripts.writeUartScript();
    wztest::WindowDriver d;
    QVERIFY(d.isReady());
    const QString boot = inputs.path() + "/boot.bin";
    QVERIFY(wztest::writeFile(boot, QByteArray(0x40, 'b')));
    QVERIFY(d.choosePit(pit));
    QVERIFY(d.pickImage("BOOT", boot));
    d.answerer.seen.clear();
    d.radioButtonUART->click();
    QList<QPair<QString, bool>> entries;
    for (int i = 0; i < 64; ++i)
        entries << qMakePair(QString("wz-test-port%1").arg(i), true);
    d.setPorts(entries);
    d.uartBaudRateLineEdit->setText("115200");

    const quint64 before = systemPortListings();
    d.pressStart();
    const quint64 listings = systemPortListings() - before;
    FlashTool *tool = WzMainWindowProbe::flashTool(d.window);
    QVERIFY2(tool, qPrintable(d.boxes().join('\n')));
    QTRY_VERIFY_WITH_TIMEOUT(!tool->isRunning(), 60000);
    QCOMPARE(d.boxes(), QStringList());
    QCOMPARE(scripts.calls().size(), 64);
    QCOMPARE(listings, quint64(1));
}

WZ_TEST_MAIN_PRIVATE_CONFIG(tst_portnames)
#include "tst_portnames.moc"
