/*
 * Drives FlashTool's J-Link road against fake Python scripts and checks what each run passes to
 * them, which messages it shows and how it ends. Before each case, init gives the run its own
 * settings folder through XDG_CONFIG_HOME, a fake JLinkExe, a fresh FakeScripts and a fresh
 * FlashImageHandler. prepareRun then writes the settings entries, FlashID.xml, the partition
 * table, vendoriD.txt and the image files, and each case bends that setup for what it tests. Per
 * tag, setControl tells the fake scripts what to print and whether to exit with a code, be killed,
 * hold or make Python vanish. A case then builds a FlashTool and calls run(), and compares the
 * recorded script calls (argv and working folder) and the messages that MessageCatcher caught.
 */
#include "fakescripts.h"
#include "fifowatch.h"
#include "flashimagehandler.h"
#include "flashtool.h"
#include "messagecatcher.h"

#include <QtTest>

// The J-Link runner in command-line mode: the J-Link entries in a settings file of its own per
// case, a fake jlinkFlash.py, FlashID.xml and vendoriD.txt written by the test.
class tst_jlinkrunner : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void findJLinkRefusals_data();
    void findJLinkRefusals();
    void subkeyChoice_data();
    void subkeyChoice();
    void flashRun_data();
    void flashRun();
    void failedImageStopsTheRun_data();
    void failedImageStopsTheRun();
    void vendorIdCheck_data();
    void vendorIdCheck();
    void filesNotRegular_data();
    void filesNotRegular();
    void failedQuery_data();
    void failedQuery();
    void flashRunThatCannotStart();
    void abortDuringARun_data();
    void abortDuringARun();
    void stopBeforeTheFirstScript();
    void imageWithoutPartitionEntry();
    void refusedRuns_data();
    void refusedRuns();
    void runEndedOnce_data();
    void runEndedOnce();

private:
    void writeSettings(const QStringList &entries);
    // The temporary folder that init fills with a fake JLinkExe; settings point at it through the
    // "@JLINK@" placeholder.
    QString jlinkFolder() const { return jlink.path(); }
    bool prepareRun(const QStringList &tags);

    // Recreated in init and dropped in cleanup, so no case sees another case's controls or
    // recorded calls.
    QScopedPointer<wztest::FakeScripts> scripts;
    QScopedPointer<FlashImageHandler> handler;

    // A pointer so that init can replace it for each case; the other folders live as long as the
    // test object and are shared by all cases.
    QScopedPointer<QTemporaryDir> config;
    QTemporaryDir jlink;
    QTemporaryDir emptyFolder;
    QTemporaryDir inputs;
    // The working folder at init, put back by cleanup because flashRun changes the current folder
    // to resolve relative image names.
    QString startFolder;
};

namespace {

// Compared exactly, trailing blank included, so this must match the runner's text character for
// character.
const char started[] = "Started flashing on Jlink... ";
const char flashed[] = "Binary images successfully flashed.";
const char failed[] = "Flashing failed...";
const char noVendorId[] = "Unable to read Vendor ID from flash";
const char queryTimedOut[] = "Error: reading the vendor ID failed: the J-Link Commander did not "
                             "finish within 30 s and was stopped.";
const char incompatible[] =
        "Error: Found incompatible device for flashing. The Vendor ID is not known to the tool.";
// vendoriD.txt from prepareRun holds the second of these codes, so a prepared run passes the
// vendor ID check.
const char flashIds[] = "<FlashIDs><ID idcode=\"0xC84017\"/><ID idcode=\"0xEF4018\"/></FlashIDs>";

class ProbeTool : public FlashTool
{
public:
    using FlashTool::FlashTool;
    // progressStep is protected in FlashTool; this subclass only makes it readable for flashRun.
    quint16 step() const { return progressStep; }
};

// The runner writes PIT.bin here and reads vendoriD.txt from here, beside the test executable;
// init removes it so that no earlier case's files remain.
QString workFiles()
{
    return QCoreApplication::applicationDirPath() + "/workFiles";
}

QString logsDir()
{
    return QCoreApplication::applicationDirPath() + "/logs";
}

// Upper-case hex with a lower-case prefix, as the runner passes sizes and addresses: 0x2a000
// becomes "0x2A000", 4096 becomes "0x1000".
QString hex(qint64 value)
{
    return "0x" + QString::number(value, 16).toUpper();
}

// The argv order that FakeScripts records: script name, file, size, address, J-Link folder with a
// trailing separator, tag, and the verify flag or the query's placeholder.
QStringList scriptArguments(const QString &file, const QString &size, const QString &address,
                            const QString &dir, const QString &tag, const QString &last)
{
    return {"jlinkFlash.py", file, size, address, dir, tag, last};
}

} // namespace

void tst_jlinkrunner::init()
{
    // A settings folder of its own per case, so that no cached file of another case is read.
    config.reset(new QTemporaryDir);
    // QSettings takes its per-user folder from this variable on the platform the test runs on, so
    // the runner's lookup of the J-Link settings lands in config and not in the real home folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config->path()));
    // Only its existence in the folder matters to the runner's check; the cases that expect "Can't
    // find JLink driver" point at emptyFolder instead.
    QVERIFY(wztest::writeBytes(jlinkFolder() + "/JLinkExe", "#!/bin/sh\n"));
    QDir(workFiles()).removeRecursively();
    QDir(logsDir()).removeRecursively();
    startFolder = QDir::currentPath();
    scripts.reset(new wztest::FakeScripts);
    QVERIFY(scripts->isValid());
    handler.reset(new FlashImageHandler(true));
}

void tst_jlinkrunner::cleanup()
{
    QDir::setCurrent(startFolder);
    // Handler goes before scripts, the reverse of the order init creates them in.
    handler.reset();
    scripts.reset();
}

// Entries "key=value"; a key "V1/InstallPath" lies in the subkey V1. "@JLINK@" stands for the
// folder with the J-Link program, "@EMPTY@" for a folder without it.
void tst_jlinkrunner::writeSettings(const QStringList &entries)
{
    // The same path that the runner's settings lookup resolves to under the XDG_CONFIG_HOME set in
    // init.
    QSettings settings(config->path() + "/SEGGER/J-Link.ini", QSettings::IniFormat);
    // Entries of an earlier call in the same case, such as prepareRun's, must not survive a test's
    // own settings.
    settings.clear();
    // Taken by value so the placeholders are replaced in a copy and the caller's list stays as
    // given.
    for (QString entry : entries) {
        entry.replace("@JLINK@", jlinkFolder()).replace("@EMPTY@", emptyFolder.path());
        // Split at the first '=' so a value may hold one; a key holding '/' becomes a group, which
        // is how the subkeys are written.
        const int equals = entry.indexOf('=');
        settings.setValue(entry.left(equals), entry.mid(equals + 1));
    }
    // Flushes to disk before the runner opens the same file through its own QSettings.
    settings.sync();
}

// J-Link found, FlashID.xml knows the vendor ID that vendoriD.txt holds, and a partition table
// with the images of the tags given loaded.
bool tst_jlinkrunner::prepareRun(const QStringList &tags)
{
    // The top-level InstallPath must exist but is not used; the folder comes from the chosen
    // subkey, as the refusal rows show.
    writeSettings({"InstallPath=C:\\unused", "V7.80/InstallPath=@JLINK@"});
    scripts->writeJLinkScript();
    scripts->writeFile("FlashID.xml", flashIds);
    const QByteArray pit = "<PIT><FILE tag=\"PIT\" size=\"0x100\" offset=\"0x5000\"/>"
                           "<FILE tag=\"BOOT\" size=\"0x1000\" offset=\"0x0\"/>"
                           "<FILE tag=\"APP\" size=\"0x10000\" offset=\"0x2a000\"/>"
                           "<FILE tag=\"data\" size=\"0x1000\" offset=\"0x7FFFF000\"/></PIT>";
    if (!wztest::writeBytes(inputs.path() + "/pit.xml", pit) ||
        !handler->loadPit(inputs.path() + "/pit.xml"))
        return false;
    if (!QDir().mkpath(workFiles()) ||
        !wztest::writeBytes(workFiles() + "/vendoriD.txt", "0xEF4018\n"))
        return false;
    // BOOT fills its 0x1000 partition exactly; the others are smaller than theirs, so size
    // arguments come from the file, not the partition.
    const QMap<QString, qint64> sizes{{"BOOT", 4096}, {"APP", 0xABC}, {"data", 1}};
    for (const QString &tag : tags) {
        // "APP" becomes appAPP.bin; flashRun writes its files under the same names.
        const QString path = inputs.path() + "/" + tag.toLower() + tag + ".bin";
        if (!wztest::writeBytes(path, QByteArray(int(sizes.value(tag)), 'x')) ||
            !handler->addImage(tag, path, 0x10000, 0))
            return false;
    }
    // The partition table always runs, so it gets an output line even when tags is empty.
    for (const QString &tag : QStringList{"PIT"} + tags)
        scripts->setControl(tag, "out", "wrote " + tag.toUtf8() + "\n");
    // flashRun shows this line never reaches the messages.
    scripts->setControl("query", "out", "query output\n");
    return true;
}

void tst_jlinkrunner::findJLinkRefusals_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QString>("message");

    QTest::newRow("no entries") << int(FlashTool::JLink) << QStringList()
                                << "JLink installation not found";
    // A raw method code with no enum name: the row expects 5 to take the same J-Link road and
    // refusal.
    QTest::newRow("method code 5 is J-Link")
            << 5 << QStringList() << "JLink installation not found";
    // Subkeys alone are not enough; without the top-level InstallPath the installation counts as
    // not found.
    QTest::newRow("subkeys without the key's own InstallPath")
            << int(FlashTool::JLink) << QStringList{"V7.80/InstallPath=@JLINK@"}
            << "JLink installation not found";
    QTest::newRow("no subkey") << int(FlashTool::JLink) << QStringList{"InstallPath=@JLINK@"}
                               << "JLink Not Installed, please install the JLink driver before "
                                  "using it.";
    // V6.9 sorts after V6.10, so the subkey without InstallPath is the one chosen, and the earlier
    // usable one is ignored.
    QTest::newRow("last subkey without InstallPath")
            << int(FlashTool::JLink)
            << QStringList{"InstallPath=x", "V6.10/InstallPath=@JLINK@", "V6.9/Other=1"}
            << "JLink installation folder not found";
    QTest::newRow("folder without the program")
            << int(FlashTool::JLink) << QStringList{"InstallPath=x", "V7/InstallPath=@EMPTY@"}
            << "Can't find JLink driver, @EMPTY@/JLinkExe";
    // The folder is used as written, backslashes included, and the program name is joined with a
    // forward slash.
    QTest::newRow("separators as given")
            << int(FlashTool::JLink)
            << QStringList{"InstallPath=x", "V7/InstallPath=C:\\Program Files\\SEGGER\\JLink"}
            << "Can't find JLink driver, C:\\Program Files\\SEGGER\\JLink/JLinkExe";
}

void tst_jlinkrunner::findJLinkRefusals()
{
    QFETCH(int, method);
    QFETCH(QStringList, settings);
    QFETCH(QString, message);

    // Only the settings differ per row; the rest of the setup is a valid run, so each refusal
    // comes from the J-Link lookup alone.
    QVERIFY(prepareRun({"BOOT"}));
    writeSettings(settings);
    FlashTool tool(handler.data(), method, true, true, {}, "");

    wztest::MessageCatcher catcher;
    QVERIFY(!tool.run());
    QCOMPARE(catcher.messages(), QStringList{message.replace("@EMPTY@", emptyFolder.path())});
    // The refusal comes before any script, the vendor-ID query included.
    QVERIFY(scripts->calls().isEmpty());
    QVERIFY(!tool.isRunning());
    QVERIFY(!tool.runSucceeded());
}

void tst_jlinkrunner::subkeyChoice_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QString>("jlinkDir");

    // Subkeys compare as plain strings: '1' is below '9', so "V6.10" comes before "V6.9" and the
    // last one, V6.9, wins.
    QTest::newRow("9 sorts after 10")
            << QStringList{"InstallPath=x", "V6.10/InstallPath=@EMPTY@", "V6.9/InstallPath=@JLINK@"}
            << "@JLINK@/";
    // Lower-case letters have higher codes than upper-case ones, so "a1" sorts after "V9" and "Z"
    // and is chosen.
    QTest::newRow("lower case after upper case")
            << QStringList{"InstallPath=x", "a1/InstallPath=@JLINK@", "V9/InstallPath=@EMPTY@",
                           "Z/InstallPath=@EMPTY@"}
            << "@JLINK@/";
    // A separator is appended without checking the path's end, giving a doubled slash.
    QTest::newRow("separator appended also after one")
            << QStringList{"InstallPath=x", "V7/InstallPath=@JLINK@/"} << "@JLINK@//";
}

void tst_jlinkrunner::subkeyChoice()
{
    QFETCH(QStringList, settings);
    QFETCH(QString, jlinkDir);

    // No image tags: the run makes only the vendor-ID query and the partition table call, both
    // carrying the folder at argv index 4.
    QVERIFY(prepareRun({}));
    writeSettings(settings);
    FlashTool tool(handler.data(), FlashTool::JLink, true, true, {}, "");

    QVERIFY(tool.run());
    const QVector<wztest::ScriptCall> calls = scripts->calls();
    QCOMPARE(calls.size(), 2);
    jlinkDir.replace("@JLINK@", jlinkFolder());
    QCOMPARE(calls.at(0).argv.value(4), jlinkDir);
    QCOMPARE(calls.at(1).argv.value(4), jlinkDir);
}

void tst_jlinkrunner::flashRun_data()
{
    QTest::addColumn<bool>("verify");
    QTest::addColumn<QStringList>("tags");

    // Tags are added out of order; the expected calls below are sorted, so the runner flashes in
    // tag order, not insertion order.
    QTest::newRow("verify, tag order") << true << QStringList{"data", "BOOT", "APP"};
    QTest::newRow("no verify") << false << QStringList{"BOOT"};
    QTest::newRow("partition table alone") << true << QStringList();
}

void tst_jlinkrunner::flashRun()
{
    QFETCH(bool, verify);
    QFETCH(QStringList, tags);

    QVERIFY(prepareRun({}));
    // Images named relative to the caller's folder, and an absolute path that is not clean.
    QVERIFY(QDir::setCurrent(inputs.path()));
    const QMap<QString, QString> given{{"BOOT", "bootBOOT.bin"},
                                       {"APP", inputs.path() + "/./appAPP.bin"},
                                       {"data", "datadata.bin"}};
    // What the script receives: relative names made absolute against the current folder, absolute
    // ones passed on with "/./" left in.
    const QMap<QString, QString> passed{{"BOOT", inputs.path() + "/bootBOOT.bin"},
                                        {"APP", inputs.path() + "/./appAPP.bin"},
                                        {"data", inputs.path() + "/datadata.bin"}};
    const QMap<QString, int> bytes{{"BOOT", 4096}, {"APP", 0xABC}, {"data", 1}};
    // Hex of each file's byte count: 4096 bytes give "0x1000", 1 byte gives "0x1".
    const QMap<QString, QString> sizes{{"BOOT", "0x1000"}, {"APP", "0xABC"}, {"data", "0x1"}};
    const QMap<QString, QString> offsets{
            {"BOOT", "0x0"}, {"APP", "0x2A000"}, {"data", "0x7FFFF000"}};
    for (const QString &tag : tags) {
        QVERIFY(wztest::writeBytes(passed.value(tag), QByteArray(bytes.value(tag), 'x')));
        QVERIFY(handler->addImage(tag, given.value(tag), 0x10000, 0));
        scripts->setControl(tag, "out", "wrote " + tag.toUtf8() + "\n");
    }
    // Sixteen bytes with a NUL in them: the expected message is "wrote PIT" with no line end, so
    // the shown text stops at the NUL.
    scripts->setControl("PIT", "out", QByteArray("wrote PIT\0hidden", 16));
    ProbeTool tool(handler.data(), FlashTool::JLink, verify, true, {}, "");

    wztest::MessageCatcher catcher;
    QVERIFY(tool.run());
    QVERIFY(!tool.isRunning());
    QVERIFY(tool.runSucceeded());
    // Integer share of 80 per flashed file, the partition table counted: three tags give 80 / 4 =
    // 20, the table alone gives 80.
    QCOMPARE(tool.step(), quint16(80 / (tags.size() + 1)));

    const QString dir = jlinkFolder() + "/";
    const QString last = verify ? "TRUE" : "FALSE";
    QStringList sorted = tags;
    std::sort(sorted.begin(), sorted.end());
    // The vendor-ID query comes first with fixed placeholder arguments; then PIT.bin, which the
    // runner writes itself, at 0x1E000 with its own size.
    QVector<QStringList> expected{scriptArguments("VendorId", "0", "0", dir, "0", "0"),
                                  scriptArguments(workFiles() + "/PIT.bin",
                                                  hex(QFileInfo(workFiles() + "/PIT.bin").size()),
                                                  "0x1E000", dir, "PIT", last)};
    QStringList messages{started, "wrote PIT"};
    for (const QString &tag : sorted) {
        expected << scriptArguments(passed.value(tag), sizes.value(tag), offsets.value(tag), dir,
                                    tag, last);
        messages << "wrote " + tag + "\n";
    }
    messages << flashed;

    const QVector<wztest::ScriptCall> calls = scripts->calls();
    QCOMPARE(calls.size(), expected.size());
    for (int i = 0; i < calls.size(); ++i) {
        QCOMPARE(calls.at(i).argv, expected.at(i));
        // Every script runs with the scripts folder as its working folder, compared in canonical
        // form.
        QCOMPARE(calls.at(i).cwd, QDir(scripts->scriptsDir()).canonicalPath());
    }
    // The query's output is never shown.
    QCOMPARE(catcher.messages(), messages);
    // The handler's own list keeps its partition table record.
    QVERIFY(handler->getImages().contains("PIT"));
}

void tst_jlinkrunner::failedImageStopsTheRun_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("runTags");

    // The query's tag argument is "0", so each row's list starts with it; a failing script is the
    // last one run.
    QTest::newRow("partition table fails") << "PIT"
                                           << "exit" << QStringList{"0", "PIT"};
    // Images run in tag order APP, BOOT, data, so BOOT failing means data is never started.
    QTest::newRow("image exits 2") << "BOOT"
                                   << "exit" << QStringList{"0", "PIT", "APP", "BOOT"};
    QTest::newRow("image killed") << "APP"
                                  << "kill" << QStringList{"0", "PIT", "APP"};
}

void tst_jlinkrunner::failedImageStopsTheRun()
{
    QFETCH(QString, failing);
    QFETCH(QString, how);
    QFETCH(QStringList, runTags);

    // All three images loaded, so a stop before the last one shows up as missing calls.
    QVERIFY(prepareRun({"APP", "BOOT", "data"}));
    scripts->setControl(failing, "out", "no ack at 0x2A000\n");
    if (how == "exit")
        scripts->setControl(failing, "exit", "2");
    else
        scripts->setControl(failing, "kill");
    FlashTool tool(handler.data(), FlashTool::JLink, true, true, {}, "");

    wztest::MessageCatcher catcher;
    QVERIFY(!tool.run());
    QVERIFY(!tool.isRunning());
    QVERIFY(!tool.runSucceeded());

    QStringList tagsRun;
    for (const wztest::ScriptCall &call : scripts->calls())
        tagsRun << call.argv.value(5);
    QCOMPARE(tagsRun, runTags);
    QStringList messages{started};
    // Drops the query, whose output is never shown, and the failing script, whose text is added
    // below: {"0","PIT","APP","BOOT"} keeps PIT and APP.
    for (const QString &tag : runTags.mid(1, runTags.size() - 2))
        messages << "wrote " + tag + "\n";
    // The failing script's output is shown before the failure message.
    messages << "no ack at 0x2A000\n" << failed;
    QCOMPARE(catcher.messages(), messages);
}

void tst_jlinkrunner::vendorIdCheck_data()
{
    QTest::addColumn<QString>("vendorFile");
    QTest::addColumn<QByteArray>("vendorText");
    QTest::addColumn<QString>("idFile");
    QTest::addColumn<QByteArray>("idText");
    QTest::addColumn<QString>("message");

    const QByteArray knows = flashIds;
    const QByteArray knowsEmpty = "<x><ID idcode=\"0xEF4018\"/><ID idcode=\"\"/></x>";
    const QByteArray knowsAbsent = "<x><ID name=\"any\"/></x>";

    QTest::newRow("known") << "file" << QByteArray("0xEF4018") << "file" << knows << "";
    // Case is ignored and the line end stripped.
    QTest::newRow("case ignored") << "file" << QByteArray("0xef4018\n") << "file" << knows << "";
    QTest::newRow("last of several lines")
            << "file" << QByteArray("0x111111\n0xC84017\n0xEF4018\n") << "file" << knows << "";
    QTest::newRow("unknown") << "file" << QByteArray("0x123456\n") << "file" << knows
                             << incompatible;
    QTest::newRow("earlier line known, last unknown")
            << "file" << QByteArray("0xEF4018\n0x123456") << "file" << knows << incompatible;
    // The text after the last line end is an empty line, and that empty ID is the one checked.
    QTest::newRow("two line ends give an empty ID")
            << "file" << QByteArray("0xEF4018\n\n") << "file" << knows << incompatible;
    // The blank is kept, so the ID no longer matches.
    QTest::newRow("trailing blank")
            << "file" << QByteArray("0xEF4018 \n") << "file" << knows << incompatible;
    // A missing file reads as an empty ID, which matches only when FlashID.xml has an empty or
    // absent idcode, as the next two rows show.
    QTest::newRow("missing file, no empty ID")
            << "missing" << QByteArray() << "file" << knows << incompatible;
    QTest::newRow("missing file, empty idcode")
            << "missing" << QByteArray() << "file" << knowsEmpty << "";
    // An ID element without the attribute counts as an empty idcode.
    QTest::newRow("empty file, absent idcode")
            << "file" << QByteArray() << "file" << knowsAbsent << "";
    QTest::newRow("any root, any depth")
            << "file" << QByteArray("0xEF4018\n") << "file"
            << QByteArray("<a><b><c><ID idcode=\"0xEF4018\"/></c></b></a>") << "";
    // Element names are matched case-sensitively: "Id" is not "ID".
    QTest::newRow("no ID element")
            << "file" << QByteArray("0xEF4018\n") << "file"
            << QByteArray("<a><Id idcode=\"0xEF4018\"/></a>") << incompatible;
    QTest::newRow("FlashID.xml not well-formed") << "file" << QByteArray("0xEF4018\n") << "file"
                                                 << QByteArray("<a><ID idcode=\"0xEF4018\"></a>")
                                                 << "Failed to load Flash Id XML for reading";
    QTest::newRow("FlashID.xml missing")
            << "file" << QByteArray("0xEF4018\n") << "missing" << QByteArray()
            << "Flash ID xml missing from the tool's scripts directory";
    QTest::newRow("FlashID.xml a folder")
            << "file" << QByteArray("0xEF4018\n") << "folder" << QByteArray()
            << "Unable to read the Flash ID xml '" + scripts->scriptsDir() +
                    "/FlashID.xml': it is a folder. Replace it with a regular file and start "
                    "again.";
    QTest::newRow("vendoriD.txt a folder") << "folder" << QByteArray() << "file" << knows
                                           << "Unable to read the vendor ID file '" + workFiles() +
                    "/vendoriD.txt': it is a folder. Remove it and start again.";
}

void tst_jlinkrunner::vendorIdCheck()
{
    QFETCH(QString, vendorFile);
    QFETCH(QByteArray, vendorText);
    QFETCH(QString, idFile);
    QFETCH(QByteArray, idText);
    QFETCH(QString, message);

    QVERIFY(prepareRun({}));
    const QString vendorPath = workFiles() + "/vendoriD.txt";
    const QString idPath = scripts->scriptsDir() + "/FlashID.xml";
    // Both removed so that each row decides whether the file exists, is a folder or holds given
    // text.
    QVERIFY(QFile::remove(vendorPath) && QFile::remove(idPath));
    // A folder in the place of a file exists but cannot be opened as one.
    if (vendorFile == "file")
        QVERIFY(wztest::writeBytes(vendorPath, vendorText));
    else if (vendorFile == "folder")
        QVERIFY(QDir().mkpath(vendorPath));
    if (idFile == "file")
        QVERIFY(wztest::writeBytes(idPath, idText));
    else if (idFile == "folder")
        QVERIFY(QDir().mkpath(idPath));
    FlashTool tool(handler.data(), FlashTool::JLink, true, true, {}, "");

    wztest::MessageCatcher catcher;
    // The run succeeds exactly when the row expects no message.
    QCOMPARE(tool.run(), message.isEmpty());
    if (message.isEmpty()) {
        QCOMPARE(catcher.messages(), (QStringList{started, "wrote PIT\n", flashed}));
        // Two calls when the check passes, query and partition table; one when it fails, so the
        // check runs after the query and before any flashing.
        QCOMPARE(scripts->calls().size(), 2);
    } else {
        QCOMPARE(catcher.messages(), QStringList{message});
        QCOMPARE(scripts->calls().size(), 1);
    }
    // The folder would otherwise stay in workFiles for later cases.
    if (vendorFile == "folder")
        QDir(vendorPath).removeRecursively();
}

void tst_jlinkrunner::filesNotRegular_data()
{
    QTest::addColumn<QString>("file"); // as prepareRun writes it
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message"); // after "Unable to read the "
    QTest::addColumn<int>("calls");
    const QString replace = "Replace it with a regular file and start again.";
    const QString notRegular = "': it is not a regular file. ";
    const QString ini = "J-Link settings file '@PATH@";
    QTest::newRow("J-Link.ini, a FIFO") << "ini"
                                        << "fifo" << ini + notRegular + replace << 0;
    QTest::newRow("J-Link.ini, a folder") << "ini"
                                          << "folder" << ini + "': it is a folder. " + replace << 0;
    // FlashID.xml and vendoriD.txt are checked after the vendor-ID query, hence one call.
    QTest::newRow("FlashID.xml, a FIFO") << "FlashID.xml"
                                         << "fifo"
                                         << "Flash ID xml '@PATH@" + notRegular + replace << 1;
    QTest::newRow("FlashID.xml, a link to a device")
            << "FlashID.xml"
            << "device"
            << "Flash ID xml '@PATH@" + notRegular + replace << 1;
    QTest::newRow("vendoriD.txt, a FIFO")
            << "vendoriD.txt"
            << "fifo"
            << "vendor ID file '@PATH@" + notRegular + "Remove it and start again." << 1;
}

// Files that the runner finds by itself are read only when they are regular files: a FIFO would
// block the run for ever. Each is refused by name, unopened.
void tst_jlinkrunner::filesNotRegular()
{
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(int, calls);
    QVERIFY(prepareRun({"BOOT"}));
    // The same places prepareRun and writeSettings use for the three files.
    const QString path = file == "ini" ? config->path() + "/SEGGER/J-Link.ini"
            : file == "FlashID.xml"    ? scripts->scriptsDir() + "/FlashID.xml"
                                       : workFiles() + "/vendoriD.txt";
    // prepareRun wrote a regular file here; it must go before a FIFO, folder or link can take its
    // place.
    QVERIFY(QFile::remove(path));
    QScopedPointer<wztest::FifoWatch> fifo;
    if (kind == "fifo") {
        fifo.reset(new wztest::FifoWatch(path));
        QVERIFY(fifo->isValid());
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else {
        // A link to a character device: its target is not a regular file, and reading it would not
        // end.
        QVERIFY(QFile::link("/dev/zero", path));
    }
    FlashTool tool(handler.data(), FlashTool::JLink, true, true, {}, "");

    wztest::MessageCatcher catcher;
    QVERIFY(!tool.run());
    // The refusal must come from the file's type alone, without opening it.
    if (fifo)
        QVERIFY(!fifo->wasOpened());
    QCOMPARE(catcher.messages(),
             QStringList{"Unable to read the " + message.replace("@PATH@", path)});
    QCOMPARE(scripts->calls().size(), calls);
    QVERIFY(!tool.isRunning());
    // Removes what this case put in place of the file.
    if (kind == "folder")
        QVERIFY(QDir().rmdir(path));
    else if (kind == "device")
        QVERIFY(QFile::remove(path));
}

void tst_jlinkrunner::failedQuery_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("calls");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("exit code 1") << "exit" << 1 << QStringList{noVendorId};
    QTest::newRow("killed") << "kill" << 1 << QStringList{noVendorId};
    // Python cannot be started, so the fake records no call and the same message is shown.
    QTest::newRow("cannot start") << "vanish" << 0 << QStringList{noVendorId};
    // Only then is the query's output shown: the script's reason comes first.
    QTest::newRow("stopped by its time limit")
            << "time limit" << 1 << QStringList{queryTimedOut + QString("\n"), noVendorId};
}

void tst_jlinkrunner::failedQuery()
{
    QFETCH(QString, how);
    QFETCH(int, calls);
    QFETCH(QStringList, messages);

    QVERIFY(prepareRun({"BOOT"}));
    if (how == "exit") {
        scripts->setControl("query", "exit", "1");
    } else if (how == "time limit") {
        // The row ties this exit code to the script stopping its J-Link Commander at its time
        // limit.
        scripts->setControl("query", "exit", "3");
        scripts->setControl("query", "out", QByteArray(queryTimedOut) + "\n");
    } else if (how == "kill") {
        scripts->setControl("query", "kill");
    } else {
        scripts->useVanishingPython(true);
    }
    FlashTool tool(handler.data(), FlashTool::JLink, true, true, {}, "");

    wztest::MessageCatcher catcher;
    QVERIFY(!tool.run());
    QVERIFY(!tool.isRunning());
    QCOMPARE(catcher.messages(), messages);
    QCOMPARE(scripts->calls().size(), calls);
}

void tst_jlinkrunner::flashRunThatCannotStart()
{
    QVERIFY(prepareRun({"BOOT"}));
    // The query still runs; python is gone when the partition table's run starts.
    scripts->useVanishingPython(false);
    scripts->setControl("query", "vanish");
    FlashTool tool(handler.data(), FlashTool::JLink, true, true, {}, "");

    wztest::MessageCatcher catcher;
    QVERIFY(!tool.run());
    QVERIFY(!tool.isRunning());
    QVERIFY(!tool.runSucceeded());
    // The empty entry is the output of the partition table run that could not start.
    QCOMPARE(catcher.messages(), (QStringList{started, "", failed}));
    // Only the query is recorded; the partition table run never started.
    QCOMPARE(scripts->calls().size(), 1);
}

void tst_jlinkrunner::abortDuringARun_data()
{
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("held"); // the script run that the abort comes in
    QTest::addColumn<int>("calls"); // script runs up to and including the held one
    QTest::addColumn<QStringList>("messages");
    // A script that the run killed itself says nothing about the flash: its output (none here)
    // is shown, but no failure of the flash.
    QTest::newRow("flash run") << QStringList{"APP", "BOOT"} << "APP" << 3
                               << QStringList{started, "wrote PIT\n", ""};
    // Aborted during the query, nothing is shown at all, not even the start message.
    QTest::newRow("vendor-ID query") << QStringList{"BOOT"} << "query" << 1 << QStringList();
}

void tst_jlinkrunner::abortDuringARun()
{
    QFETCH(QStringList, tags);
    QFETCH(QString, held);
    QFETCH(int, calls);
    QFETCH(QStringList, messages);
    QVERIFY(prepareRun(tags));
    scripts->setControl(held, "hold");
    FlashTool tool(handler.data(), FlashTool::JLink, true, true, {}, "");

    // Aborts from inside the runner's wait once the held script has started.
    QTimer poll;
    // The timer fires inside the event loop that run() waits in, so abort reaches the tool while a
    // script is running; tool is captured by reference and outlives the lambda's use.
    connect(&poll, &QTimer::timeout, this, [&] {
        // The count reaches calls once the held script has started and been recorded.
        if (scripts->calls().size() == calls) {
            poll.stop();
            tool.abort();
        }
    });
    // Started before run(), which does not return until the run has ended.
    poll.start(5);

    wztest::MessageCatcher catcher;
    QVERIFY(!tool.run());
    QVERIFY(!tool.isRunning());
    QCOMPARE(catcher.messages(), messages);
    QCOMPARE(scripts->calls().size(), calls);
}

// The Python check is shared by both roads; a stop that it has not seen (one that comes right
// after its answer) is the J-Link road's own to serve: its first script, the vendor-ID query, is
// not started, and nothing is said about the flash.
void tst_jlinkrunner::stopBeforeTheFirstScript()
{
    QVERIFY(prepareRun({"BOOT"}));
    FlashTool tool(handler.data(), FlashTool::JLink, true, true, {}, "");
    // The stop comes before either step, so checkPython passes and flashJLink must notice it.
    tool.abort();

    wztest::MessageCatcher catcher;
    QVERIFY(tool.checkPython());
    QVERIFY(!tool.flashJLink());
    QCOMPARE(catcher.messages(), QStringList());
    QCOMPARE(scripts->calls().size(), 0);
}

void tst_jlinkrunner::imageWithoutPartitionEntry()
{
    QVERIFY(prepareRun({"APP"}));
    // ZZZ is not in the partition table; sorted after APP, it is reached only after APP is
    // flashed.
    QVERIFY(handler->addImageRecord("ZZZ", inputs.path() + "/appAPP.bin", "", 1, 0));
    FlashTool tool(handler.data(), FlashTool::JLink, true, true, {}, "");

    wztest::MessageCatcher catcher;
    QVERIFY(!tool.run());
    QCOMPARE(
            catcher.messages(),
            (QStringList{started, "wrote PIT\n", "wrote APP\n",
                         "internal error: Can't find pit entry for tag, 'ZZZ'. Flashing failed."}));
    // Query, partition table and APP; no call is made for ZZZ.
    QCOMPARE(scripts->calls().size(), 3);
}

void tst_jlinkrunner::refusedRuns_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("calls");

    QTest::newRow("no python")
            << "no python"
            << QStringList{"Not found python in the path. Please install Python 3.4.0 and "
                           "pyserial module"}
            << 0;
    QTest::newRow("no scripts folder")
            << "no scripts" << QStringList{"scripts directory not found"} << 0;
    QTest::newRow("no jlinkFlash.py")
            << "no script"
            << QStringList{"the flashing script '" + QCoreApplication::applicationDirPath() +
                           "/scripts/jlinkFlash.py' is missing"}
            << 0;
    // An empty handler has no partition table; the query still runs, so the refusal comes after
    // one call.
    QTest::newRow("no partition table")
            << "no pit" << QStringList{started, "Can't find 'PIT.bin'. Flashing failed."} << 1;
}

void tst_jlinkrunner::refusedRuns()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, messages);
    QFETCH(int, calls);

    QVERIFY(prepareRun({"BOOT"}));
    FlashImageHandler empty(true);
    // A subfolder left from an earlier run, to show the logs folder is emptied even when the run
    // is refused.
    QVERIFY(QDir().mkpath(logsDir() + "/old"));
    if (setup == "no python")
        scripts->useNoPython();
    if (setup == "no scripts")
        QVERIFY(QDir(scripts->scriptsDir()).removeRecursively());
    if (setup == "no script")
        QVERIFY(QFile::remove(scripts->scriptsDir() + "/jlinkFlash.py"));
    FlashTool tool(setup == "no pit" ? &empty : handler.data(), FlashTool::JLink, true, true, {},
                   "");

    wztest::MessageCatcher catcher;
    QVERIFY(!tool.run());
    QCOMPARE(catcher.messages(), messages);
    QCOMPARE(scripts->calls().size(), calls);
    QVERIFY(QFileInfo(logsDir()).isDir());
    // Hidden entries count too: the folder must be left with nothing in it.
    QVERIFY(QDir(logsDir()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// A front end that waits for runEnded stops waiting for a J-Link run too, however it ends.
void tst_jlinkrunner::runEndedOnce_data()
{
    QTest::addColumn<QString>("failing"); // the run whose script fails, or a refusal
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("every image flashed") << "" << true;
    QTest::newRow("an image fails") << "BOOT" << false;
    // The query exiting 1 fails the run before any image.
    QTest::newRow("the query fails") << "query" << false;
    QTest::newRow("refused: no python") << "no python" << false;
}

void tst_jlinkrunner::runEndedOnce()
{
    QFETCH(QString, failing);
    QFETCH(bool, succeeds);
    QVERIFY(prepareRun({"BOOT"}));
    if (failing == "no python")
        scripts->useNoPython();
    else if (!failing.isEmpty())
        scripts->setControl(failing, "exit", "1");
    FlashTool tool(handler.data(), FlashTool::JLink, true, true, {}, "");
    // runEnded is declared on WzTool, FlashTool's base; the spy counts its emissions.
    QSignalSpy ended(&tool, &WzTool::runEnded);

    wztest::MessageCatcher catcher;
    QCOMPARE(tool.run(), succeeds);
    // Exactly one emission, whether the run succeeds, fails in a script or is refused.
    QCOMPARE(ended.count(), 1);
    QVERIFY(!tool.isRunning());
}

// No GUI application is needed: only QCoreApplication's folder and event loop are used.
QTEST_GUILESS_MAIN(tst_jlinkrunner)
#include "tst_jlinkrunner.moc"
