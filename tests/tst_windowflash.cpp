// Flashing from the window end to end: the real scripts beside the test, a simulated board on a
// pseudo-terminal for UART and the stand-in J-Link Commander for JTAG, each board's flash file
// compared byte for byte afterwards.

#include "fifowatch.h"
#include "flashtool.h"
#include "privateconfig.h"
#include "testsupport.h"
#include "windowdriver.h"
#include "windowprobe.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <memory>

using wztest::WindowDriver;

namespace {

// Size in bytes of the simulated flash, 0x80000 = 524288. Both simulators get it, and the random
// content written before each case has this length, so flash.bin always starts out exactly this
// size.
const int flashSize = 0x80000;
// Address where PIT.bin is expected in the flash. It lies below every partition offset (0x1E000 <
// 0x20000), so when nothing is flashed checkFlash can demand that every byte before it is
// unchanged.
const int pitAddress = 0x1E000;

// One PIT entry together with the length of the image made for it. Each imageLength fits its size:
// BOOT 0x1000 of 0x1000, DATA 1 of 0x800, app 5000 of 0x8000.
struct Partition
{
    QString tag;
    int size;
    int offset;
    int imageLength;
};

// Tag order, as the program writes PIT.bin; BOOT fills its partition exactly.
const QList<Partition> layout = {
        {"BOOT", 0x1000, 0x20000, 0x1000},
        {"DATA", 0x800, 0x40000, 1},
        {"app", 0x8000, 0x30000, 5000},
};

// The XML lists the tags as app, BOOT, DATA, unlike pitBin below. The expected PIT.bin therefore
// checks that the program sorts by code unit, where upper case comes first: "BOOT" < "DATA" <
// "app".
const char pitXml[] = "<PIT><FILE tag=\"app\" size=\"0x8000\" offset=\"0x30000\"/>"
                      "<FILE tag=\"BOOT\" size=\"0x1000\" offset=\"0x20000\"/>"
                      "<FILE tag=\"DATA\" size=\"0x800\" offset=\"0x40000\"/></PIT>";
// Exact bytes expected both in workFiles/PIT.bin and at pitAddress in the flash. There is one
// tag,size,offset line per entry, with hex written as in the XML.
const char pitBin[] = "BOOT,0x1000,0x20000\nDATA,0x800,0x40000\napp,0x8000,0x30000\n";

// Text of the warning box the window raises when Start or Reset comes while a run is in progress.
// jlinkFlash expects this box three times when the run reaches the gap.
const char busyText[] = "Flashing process still running, Please wait for it to finish.";

// Reproducible pseudo-random bytes: the same seed gives the same bytes on every run. Random
// content makes it unlikely that a write to the wrong place matches the expected flash by chance.
QByteArray noise(int length, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

// Replaces the scripts folder beside the test executable with a fresh copy from the source tree.
// The folder is removed first because QFile::copy fails when the target already exists. Returns
// false at the first mkpath or copy that fails.
bool copyScripts()
{
    const QString target = QCoreApplication::applicationDirPath() + "/scripts";
    QDir(target).removeRecursively();
    QDir source(QStringLiteral(WZ_SOURCE_DIR) + "/scripts");
    if (!QDir().mkpath(target))
        return false;
    for (const QString &name : source.entryList(QDir::Files)) {
        if (!QFile::copy(source.filePath(name), target + "/" + name))
            return false;
    }
    return true;
}

// The flash as it must look: what was there before, with PIT.bin and every image in place.
QByteArray flashedImage(const QByteArray &before, const QMap<QString, QByteArray> &images)
{
    QByteArray expected = before;
    // Replacing the same number of bytes as are inserted keeps the size at flashSize. Each image
    // covers only its own length, so partition bytes past the image keep their earlier content.
    expected.replace(pitAddress, int(qstrlen(pitBin)), pitBin);
    for (const Partition &p : layout)
        expected.replace(p.offset, images.value(p.tag).size(), images.value(p.tag));
    return expected;
}

// First place where two flash contents differ, for a readable failure.
QString firstDifference(const QByteArray &actual, const QByteArray &expected)
{
    // A size mismatch is reported first, because comparing bytes only makes sense at equal
    // lengths.
    if (actual.size() != expected.size())
        return QString("sizes %1 and %2").arg(actual.size()).arg(expected.size());
    for (int i = 0; i < actual.size(); ++i) {
        // The index is reported in hex, as the layout offsets are written. For example, a stray
        // byte in app shows as 0x30000 or above.
        if (actual.at(i) != expected.at(i))
            return QString("first difference at 0x%1").arg(i, 0, 16);
    }
    // Empty when the contents match; QVERIFY2 shows the message only on failure.
    return QString();
}

// A simulated board serving the UART protocol on a pseudo-terminal.
class UartBoard
{
public:
    // Launches the Python board simulator on flashFile, passing the fault only when one is given.
    // waitForStarted reports just that the process launched. Readiness is known only once the
    // ready file exists, so callers poll isReady.
    bool start(const QString &flashFile, const QString &folder, const QString &fault)
    {
        readyFile = folder + "/ready";
        QStringList arguments{QStringLiteral(WZ_SOURCE_DIR) + "/tools/sim/uartboard.py",
                              "--flash",
                              flashFile,
                              "--size",
                              QString::number(flashSize),
                              "--ready-file",
                              readyFile};
        if (!fault.isEmpty())
            arguments << "--fault" << fault;
        // The simulator's stderr reaches the test's own output, which helps when a case fails.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(WZ_HOST_PYTHON3), arguments);
        return process.waitForStarted();
    }
    // The ready file appears only once the simulator serves, and it holds the port name that
    // port() reads.
    bool isReady() const { return QFile::exists(readyFile); }
    QString port() const { return QString::fromUtf8(wztest::readFile(readyFile)).trimmed(); }
    // Ends the simulator with a terminate and a 10-second wait, then kills it if it has not
    // finished. A simulator that never started is left alone.
    ~UartBoard()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished();
        }
    }

private:
    QProcess process;
    QString readyFile;
};

} // namespace

// Each case gets its own board folder from init, holding flash.bin with the same starting content.
// cleanup destroys the window before the simulator variables and the board folder go.
class TestWindowFlash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void uartFlash_data();
    void uartFlash();
    void jlinkFlash_data();
    void jlinkFlash();
    void jlinkFilesNotRegular_data();
    void jlinkFilesNotRegular();

private:
    // The simulated Commander as the J-Link software, on the board of the case; its log, when
    // asked for, in simLog.
    void installSimulatedJLink(const QString &simLog = QString());
    // A window with the PIT file chosen and every image picked and ticked.
    WindowDriver &loadedWindow();
    // The flash holds PIT.bin and every image, or, when nothing was flashed, none of them.
    void checkFlash(const QByteArray &flash, bool flashed);
    // The JTAG settings ini is written under this folder, so it lands wherever the test
    // environment points XDG_CONFIG_HOME.
    QString configHome() const { return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")); }

    // Holds pit.xml and the images for the whole run; created once, with initTestCase filling it.
    QTemporaryDir inputs;
    // Recreated by init for each case and dropped last in cleanup, so the window and the
    // simulators are done with flash.bin first.
    std::unique_ptr<QTemporaryDir> board;
    // Held here rather than on the stack so cleanup can destroy the window even when a case fails
    // midway.
    std::unique_ptr<WindowDriver> driver;
    QString pit;
    QMap<QString, QString> imagePaths;
    QMap<QString, QByteArray> images;
    // Flash content before every case, from seed 99. flashedImage and checkFlash compare against
    // it.
    QByteArray before;
};

// The images get seeds 1, 2 and 3 in layout order (BOOT, DATA, app), so each run writes the same
// files.
void TestWindowFlash::initTestCase()
{
    QVERIFY(inputs.isValid());
    QVERIFY(copyScripts());
    pit = inputs.path() + "/pit.xml";
    QVERIFY(wztest::writeFile(pit, pitXml));
    quint32 seed = 1;
    for (const Partition &p : layout) {
        images.insert(p.tag, noise(p.imageLength, seed++));
        // Image file names are the lower-cased tags, for example "boot.img".
        imagePaths.insert(p.tag, inputs.path() + "/" + p.tag.toLower() + ".img");
        QVERIFY(wztest::writeFile(imagePaths.value(p.tag), images.value(p.tag)));
    }
    before = noise(flashSize, 99);
}

void TestWindowFlash::init()
{
    board.reset(new QTemporaryDir);
    QVERIFY(board->isValid());
    // Every case starts from the same flash content, whatever an earlier case wrote.
    QVERIFY(wztest::writeFile(board->path() + "/flash.bin", before));
}

// The window goes first so that nothing still runs against the board. The simulator variables are
// cleared so the next case sees only what it sets.
void TestWindowFlash::cleanup()
{
    driver.reset();
    for (const char *name :
         {"WZ_SIM_FLASH", "WZ_SIM_FLASH_SIZE", "WZ_SIM_LOG", "WZ_SIM_FAULT", "WZ_SIM_VENDOR_ID"})
        qunsetenv(name);
    // Removing the ini means a case that does not call installSimulatedJLink finds no JTAG install
    // path left from an earlier case.
    QFile::remove(configHome() + "/SEGGER/J-Link.ini");
    board.reset();
}

WindowDriver &TestWindowFlash::loadedWindow()
{
    // A new window for each call; the old one is destroyed by the reset.
    driver.reset(new WindowDriver);
    // Failures only warn, since a reference is returned. The checks that follow in the case then
    // fail with their own message.
    if (!driver->choosePit(pit))
        qWarning("the PIT file could not be chosen");
    for (const Partition &p : layout) {
        if (!driver->pickImage(p.tag, imagePaths.value(p.tag)))
            qWarning("the image of %s could not be picked", qPrintable(p.tag));
    }
    // Dialogs answered while loading are forgotten, so a case counts only the boxes its own
    // actions raise.
    driver->answerer.seen.clear();
    return *driver;
}

void TestWindowFlash::checkFlash(const QByteArray &flash, bool flashed)
{
    if (flashed) {
        const QByteArray expected = flashedImage(before, images);
        QVERIFY2(flash == expected, qPrintable(firstDifference(flash, expected)));
        return;
    }
    // A board may erase before it refuses to write, but nothing is written, and nothing outside
    // the partitions is touched.
    QCOMPARE(flash.size(), before.size());
    // Nothing below PIT.bin may change on a failed run; an erase is allowed only inside the
    // partitions.
    QVERIFY(flash.left(pitAddress) == before.left(pitAddress));
    // PIT.bin's text must appear nowhere in the flash, not only not at pitAddress.
    QVERIFY(flash.indexOf(pitBin) < 0);
    // Each partition's first bytes must differ from its image. For DATA that is a single byte,
    // which an erase to a fill value passes unless the image byte equals it.
    for (const Partition &p : layout)
        QVERIFY(flash.mid(p.offset, images.value(p.tag).size()) != images.value(p.tag));
}

void TestWindowFlash::uartFlash_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("flashed");

    // An empty fault starts the simulator without --fault.
    QTest::newRow("healthy board") << "" << true;
    QTest::newRow("board refuses every write") << "refuse-write" << false;
}

void TestWindowFlash::uartFlash()
{
    QFETCH(QString, fault);
    QFETCH(bool, flashed);

    UartBoard uart;
    QVERIFY(uart.start(board->path() + "/flash.bin", board->path(), fault));
    // The simulator may take a while to create its pseudo-terminal, so this waits up to 30
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(uart.isReady(), 30000);
    WindowDriver &d = loadedWindow();
    d.radioButtonUART->click();
    // The simulator's port is the only one offered, ticked.
    d.setPorts({{uart.port(), true}});
    d.uartBaudRateLineEdit->setText("115200");

    d.pressStart();
    // Start raised no box, so every input check passed.
    QCOMPARE(d.answerer.seen.size(), 0);
    // The UART run goes on in the background; this waits up to two minutes for the window to be
    // free again.
    QTRY_VERIFY_WITH_TIMEOUT(!WzMainWindowProbe::busy(d.window), 120000);

    QCOMPARE(wztest::readFile(QCoreApplication::applicationDirPath() + "/workFiles/PIT.bin"),
             QByteArray(pitBin));
    checkFlash(wztest::readFile(board->path() + "/flash.bin"), flashed);

    const QStringList lines = d.logLines();
    QCOMPARE(lines.mid(0, 2),
             QStringList(
                     {"none|PIT binary file generated ...", "black|Started flashing on Uart... "}));
    // The third line's colour tells success (green) from failure (red); its text is not checked.
    QVERIFY2(lines.value(2).startsWith(flashed ? "green|" : "red|"), qPrintable(lines.value(2)));
    QCOMPARE(lines.mid(lines.size() - 2),
             QStringList({"black|See 'logs/dbg<COM>.log' file(s) for detailed flash logs",
                          "black|<COM> is the com port number"}));
    // A single port gives exactly one debug log file.
    QCOMPARE(QDir(QCoreApplication::applicationDirPath() + "/logs").entryList(QDir::Files).size(),
             1);
    // A failed run resets the bar, as a failed J-Link run does.
    QCOMPARE(d.progressBar->value(), flashed ? 100 : -1);
    QCOMPARE(d.status(), flashed ? QString("Done.") : QString());
    QVERIFY(d.startPushButton->isEnabled());
}

void TestWindowFlash::jlinkFlash_data()
{
    // An empty vendorId or fault leaves that simulator variable unset. reachesTheGap says whether
    // the run gets past the vendor check to the point where PIT.bin is written.
    QTest::addColumn<QString>("vendorId");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("endLines");
    QTest::addColumn<bool>("reachesTheGap");

    QTest::newRow("healthy board")
            << ""
            << "" << QStringList{"green|Binary images successfully flashed."} << true;
    // An unknown vendor stops the run before anything is written, so Start is never pressed in the
    // gap and no busy box appears.
    QTest::newRow("unknown flash")
            << "0x123456"
            << ""
            << QStringList{"red|Error: Found incompatible device for flashing. The Vendor ID is "
                           "not known to the tool.",
                           "red|Jtag flashing Failed"}
            << false;
    QTest::newRow("writes fail") << ""
                                 << "write-fail"
                                 << QStringList{"red|Flashing failed...",
                                                "red|Jtag flashing Failed"}
                                 << true;
}

void TestWindowFlash::jlinkFlash()
{
    QFETCH(QString, vendorId);
    QFETCH(QString, fault);
    QFETCH(QStringList, endLines);
    QFETCH(bool, reachesTheGap);
    // Only a known vendor with no fault gives a flashed board.
    const bool flashed = fault.isEmpty() && vendorId.isEmpty();

    const QString simLog = board->path() + "/commander.log";
    installSimulatedJLink(simLog);
    if (!vendorId.isEmpty())
        qputenv("WZ_SIM_VENDOR_ID", vendorId.toLatin1());
    if (!fault.isEmpty())
        qputenv("WZ_SIM_FAULT", fault.toLatin1());
    WindowDriver &d = loadedWindow();
    d.radioButtonJTAG->click();
    // Once PIT.bin is written no script runs until the next one starts: the window must refuse
    // every Start and Reset in that gap as well.
    QStringList seenBetween;
    // The driver's poke at progress 40 falls in the gap the comment above names. What it sees
    // there is gathered in seenBetween and compared below.
    QVERIFY(d.pokeAtProgress(40, seenBetween));

    // Checks follow without a wait, so the JTAG run has ended by the time pressStart returns.
    d.pressStart();

    checkFlash(wztest::readFile(board->path() + "/flash.bin"), flashed);
    QVERIFY(!WzMainWindowProbe::busy(d.window));
    QVERIFY(d.startPushButton->isEnabled());
    QVERIFY(d.PITtoolButton->isEnabled());
    const QStringList lines = d.logLines();
    QCOMPARE(lines.mid(lines.size() - endLines.size()), endLines);
    QCOMPARE(lines.value(0), QString("none|PIT binary file generated ..."));
    // Boxes are summarised as kind|title|text|buttons.
    const QString busyBox = QString("warning|Orvanta|") + busyText + "|OK";
    if (reachesTheGap) {
        // In the gap no script runs, the status still reads Started..., and the three rows are
        // still there. Each of the three attempts met the busy box.
        QCOMPARE(seenBetween, QStringList({"running 0", "status Started...", "rows 3"}));
        QCOMPARE(d.boxes(), QStringList({busyBox, busyBox, busyBox}));
    } else {
        QCOMPARE(d.boxes(), QStringList());
    }
    if (flashed) {
        QCOMPARE(lines.value(1), QString("black|Started flashing on Jlink... "));
        // The vendor-ID query and one run per record: nothing started twice.
        QCOMPARE(wztest::readFile(simLog).count('\n'), 1 + 1 + layout.size());
        QCOMPARE(d.progressBar->value(), 100);
        QCOMPARE(d.status(), QString("Done."));
    } else {
        // A failed JTAG run leaves the bar one below its minimum, which is -1 with a minimum of 0.
        QCOMPARE(d.progressBar->value(), d.progressBar->minimum() - 1);
        QCOMPARE(d.status(), QString());
    }
}

// Points the window's JTAG lookup at the simulator folder. The path is written both at the top
// level and under the version group.
void TestWindowFlash::installSimulatedJLink(const QString &simLog)
{
    const QString installPath = QStringLiteral(WZ_SOURCE_DIR) + "/tools/sim/";
    {
        QSettings ini(configHome() + "/SEGGER/J-Link.ini", QSettings::IniFormat);
        ini.setValue("InstallPath", installPath);
        ini.setValue("V780/InstallPath", installPath);
    }
    // The simulator writes into this case's flash.bin, with the same size the UART board gets.
    qputenv("WZ_SIM_FLASH", (board->path() + "/flash.bin").toLocal8Bit());
    qputenv("WZ_SIM_FLASH_SIZE", QByteArray::number(flashSize));
    // WZ_SIM_LOG is set only when a log is wanted; cleanup unsets it either way.
    if (!simLog.isEmpty())
        qputenv("WZ_SIM_LOG", simLog.toLocal8Bit());
}

void TestWindowFlash::jlinkFilesNotRegular_data()
{
    QTest::addColumn<QString>("file");
    // The name the refusal uses for the file, compared word for word below.
    QTest::addColumn<QString>("name"); // as the refusal names it
    QTest::newRow("J-Link.ini") << "J-Link.ini"
                                << "J-Link settings file";
    QTest::newRow("FlashID.xml") << "FlashID.xml"
                                 << "Flash ID xml";
}

// A FIFO that a JTAG Start finds by itself would freeze the window: it is refused by name in the
// log, unopened, nothing is flashed, and the window answers again.
void TestWindowFlash::jlinkFilesNotRegular()
{
    QFETCH(QString, file);
    QFETCH(QString, name);
    installSimulatedJLink();
    // installSimulatedJLink wrote the ini, and copyScripts copied FlashID.xml; either one is
    // swapped for a FIFO.
    const QString path = file == "J-Link.ini"
            ? configHome() + "/SEGGER/J-Link.ini"
            : QCoreApplication::applicationDirPath() + "/scripts/FlashID.xml";
    // The regular file must go first so the FIFO can take its path; the QVERIFY also proves the
    // file was there.
    QVERIFY(QFile::remove(path));
    WindowDriver &d = loadedWindow();
    d.radioButtonJTAG->click();
    {
        // wasOpened is checked while the watch still exists, right after the Start.
        wztest::FifoWatch fifo(path);
        QVERIFY(fifo.isValid());
        d.pressStart();
        QVERIFY(!fifo.wasOpened());
    }

    const QStringList lines = d.logLines();
    QCOMPARE(lines.mid(lines.size() - 2),
             QStringList({"red|Unable to read the " + name + " '" + path +
                                  "': it is not a regular file. Replace it with a regular file "
                                  "and start again.",
                          "red|Jtag flashing Failed"}));
    // A refusal writes nothing, so the flash must look as it did before.
    checkFlash(wztest::readFile(board->path() + "/flash.bin"), false);
    QVERIFY(!WzMainWindowProbe::busy(d.window));
    QVERIFY(d.startPushButton->isEnabled());
    // FlashID.xml is put back for the cases that follow. The copy can only succeed once the FIFO
    // is gone from the path.
    if (file == "FlashID.xml")
        QVERIFY(QFile::copy(QStringLiteral(WZ_SOURCE_DIR) + "/scripts/FlashID.xml", path));
}

int main(int argc, char **argv)
{
    // The private configuration and the window test environment are set up before QApplication is
    // constructed, so they are in place when the application starts.
    wztest::PrivateConfig config;
    wztest::setUpWindowTestEnvironment();
    QApplication app(argc, argv);
    TestWindowFlash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowflash.moc"
