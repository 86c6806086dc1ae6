#include "testsupport.h"

#include <QtTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// The command line's checks of the partition table and of the images before any script starts:
// unreadable partition numbers, overlapping write ranges, files that are no regular files, and
// inputs read through pipes (black-box, on a copy of the program without scripts, so that a run
// that passes every check ends at the flashing tool's first check).
class tst_cmdlinelayout : public QObject
{
    Q_OBJECT
private slots:
    void partitionNumbers_data();
    void partitionNumbers();
    void layout_data();
    void layout();
    void specialFilesAsImages_data();
    void specialFilesAsImages();
    void pitXmlThroughAPipe_data();
    void pitXmlThroughAPipe();
    void optionFileThroughAPipe();
    void pitXmlFromAnEndlessDevice();
    void hugeInputsUnderAMemoryLimit_data();
    void hugeInputsUnderAMemoryLimit();
    void tagsNamingOneCopy_data();
    void tagsNamingOneCopy();
    void secondPitPair_data();
    void secondPitPair();
    void imageInsideLogs_data();
    void imageInsideLogs();
    void missingFlashScript_data();
    void missingFlashScript();
};

namespace {

using namespace wztest::consoleLines;

const QByteArray passed = pitDone + "JLink installation not found\n" + failed;

QByteArray refused(const QByteArray &message)
{
    return pitDone + "\"" + message + "\"\n" + failed;
}

QByteArray fileElement(const QByteArray &tag, const QByteArray &attributes)
{
    return "<FILE tag=\"" + tag + "\" " + attributes + "/>";
}

QByteArray pitOf(const QByteArray &elements)
{
    return "<PIT>" + elements + "</PIT>";
}

// Every "<n>.bin" named in the --files value becomes a file of n bytes in the sandbox root.
bool writeSizedImages(const wztest::Sandbox &sandbox, const QString &files)
{
    const QRegularExpression sized("(\\d+)\\.bin");
    auto it = sized.globalMatch(files);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (sandbox.writeFile(match.captured(0), QByteArray(match.captured(1).toInt(), '\x3c'))
                    .isEmpty())
            return false;
    }
    return true;
}

// A run whose standard input is a pipe fed with the given bytes, as the shell's process
// substitution gives.
wztest::RunResult runWithInput(const wztest::Sandbox &sandbox, const QStringList &arguments,
                               const QByteArray &input)
{
    return sandbox.run(arguments, sandbox.environment(), QString(), 30000, input);
}

QStringList workFilesEntries(const wztest::Sandbox &sandbox)
{
    return QDir(sandbox.workFilesDir())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace

void tst_cmdlinelayout::partitionNumbers_data()
{
    QTest::addColumn<QByteArray>("attributes"); // of the partition BOOT, which gets an image
    QTest::addColumn<QByteArray>("pitBin");
    QTest::addColumn<QByteArray>("expectedErr");

    const QByteArray bootIs = "Error: partition 'BOOT' has ";
    QTest::newRow("offset with a letter O")
            << QByteArray("size=\"0x100\" offset=\"0x2000O\"") << QByteArray("BOOT,0x100,0x0\n")
            << refused(bootIs + "an unreadable offset '0x2000O' in the pit XML.");
    QTest::newRow("offset of 33 bits")
            << QByteArray("size=\"0x100\" offset=\"0x100030000\"") << QByteArray("BOOT,0x100,0x0\n")
            << refused(bootIs + "an unreadable offset '0x100030000' in the pit XML.");
    QTest::newRow("offset beyond the signed range")
            << QByteArray("size=\"0x100\" offset=\"0x90000000\"") << QByteArray("BOOT,0x100,0x0\n")
            << refused(bootIs + "an unreadable offset '0x90000000' in the pit XML.");
    QTest::newRow("size with letters O")
            << QByteArray("size=\"0x1OO\" offset=\"0x20000\"") << QByteArray("BOOT,0x0,0x20000\n")
            << refused(bootIs + "an unreadable size '0x1OO' in the pit XML.");
    QTest::newRow("both unreadable, size first")
            << QByteArray("offset=\"y\" size=\"x\"") << QByteArray("BOOT,0x0,0x0\n")
            << refused(bootIs + "an unreadable size 'x' in the pit XML.");
    QTest::newRow("negative size") << QByteArray("size=\"-0x1\" offset=\"0x20000\"")
                                   << QByteArray("BOOT,0xFFFFFFFF,0x20000\n")
                                   << refused(bootIs + "a negative size '-0x1' in the pit XML.");

    QTest::newRow("missing offset")
            << QByteArray("size=\"0x100\"") << QByteArray("BOOT,0x100,0x0\n") << passed;
    QTest::newRow("empty offset") << QByteArray("size=\"0x100\" offset=\"\"")
                                  << QByteArray("BOOT,0x100,0x0\n") << passed;
    QTest::newRow("blank offset") << QByteArray("size=\"0x100\" offset=\"  \"")
                                  << QByteArray("BOOT,0x100,0x0\n") << passed;
    QTest::newRow("negative offset") << QByteArray("size=\"0x100\" offset=\"-0x70000000\"")
                                     << QByteArray("BOOT,0x100,0x90000000\n") << passed;
}

// A partition whose numbers cannot be read keeps loading as 0, but takes no image.
void tst_cmdlinelayout::partitionNumbers()
{
    QFETCH(QByteArray, attributes);
    QFETCH(QByteArray, pitBin);
    QFETCH(QByteArray, expectedErr);
    wztest::Sandbox sandbox(false);
    QVERIFY(sandbox.isValid());
    // Junk in a partition that gets no image is no reason to refuse the run.
    const QByteArray junk = fileElement("JUNK", "size=\"zz\" offset=\"0x2000O\"");
    QVERIFY(!sandbox.writeFile("pit.xml", pitOf(fileElement("BOOT", attributes) + junk)).isEmpty());
    QVERIFY(!sandbox.writeFile("boot.bin", QByteArray(16, '\x11')).isEmpty());
    const wztest::RunResult result =
            sandbox.run({"--jlink", "--files", "PIT=pit.xml,BOOT=boot.bin"});
    QCOMPARE(result.crashed, false);
    QCOMPARE(result.err, expectedErr);
    QCOMPARE(result.exitCode, 255);
    QCOMPARE(wztest::readFile(sandbox.workFilesDir() + "/PIT.bin"), pitBin + "JUNK,0x0,0x0\n");
    QCOMPARE(QFileInfo::exists(sandbox.workFilesDir() + "/BOOT"), expectedErr == passed);
}

void tst_cmdlinelayout::layout_data()
{
    QTest::addColumn<QByteArray>("pitXml");
    QTest::addColumn<QString>("files");
    QTest::addColumn<QByteArray>("expectedErr");

    const QByteArray overlap = "Error: the image for '";
    QTest::newRow("side by side") << pitOf(fileElement("A", "size=\"0x100\" offset=\"0x20000\"") +
                                           fileElement("B", "size=\"0x100\" offset=\"0x20100\""))
                                  << "A=256.bin,B=256.bin" << passed;
    QTest::newRow("two images overlap")
            << pitOf(fileElement("A", "size=\"0x100\" offset=\"0x20000\"") +
                     fileElement("B", "size=\"0x100\" offset=\"0x200F0\""))
            << "A=256.bin,B=16.bin"
            << refused(overlap +
                       "A' [0x20000, 0x20100) overlaps the image for 'B' [0x200F0, 0x20100) in "
                       "flash.");
    QTest::newRow("same start, tag order names them")
            << pitOf(fileElement("B", "size=\"0x100\" offset=\"0x20000\"") +
                     fileElement("A", "size=\"0x100\" offset=\"0x20000\""))
            << "B=16.bin,A=16.bin"
            << refused(overlap +
                       "A' [0x20000, 0x20010) overlaps the image for 'B' [0x20000, 0x20010) in "
                       "flash.");
    QTest::newRow("first and third overlap")
            << pitOf(fileElement("A", "size=\"0x100\" offset=\"0x20000\"") +
                     fileElement("B", "size=\"0x100\" offset=\"0x30000\"") +
                     fileElement("C", "size=\"0x100\" offset=\"0x200FF\""))
            << "A=256.bin,B=16.bin,C=1.bin"
            << refused(overlap +
                       "A' [0x20000, 0x20100) overlaps the image for 'C' [0x200FF, 0x20100) in "
                       "flash.");
    // PIT.bin here is "A,0x100,0x1E00F\n": 16 bytes from 0x1E000.
    QTest::newRow("image starts inside PIT.bin")
            << pitOf(fileElement("A", "size=\"0x100\" offset=\"0x1E00F\"")) << "A=16.bin"
            << refused(overlap +
                       "PIT' [0x1E000, 0x1E010) overlaps the image for 'A' [0x1E00F, 0x1E01F) in "
                       "flash.");
    QTest::newRow("image right after PIT.bin")
            << pitOf(fileElement("A", "size=\"0x100\" offset=\"0x1E010\"")) << "A=16.bin" << passed;
    QTest::newRow("partition ends where PIT.bin starts")
            << pitOf(fileElement("A", "size=\"0x10\" offset=\"0x1DFF0\"")) << "A=16.bin" << passed;
    // PIT.bin "A,0x2000,0x1D000\n", 17 bytes, lands in A's partition behind A's smaller image.
    QTest::newRow("PIT.bin inside the partition of a smaller image")
            << pitOf(fileElement("A", "size=\"0x2000\" offset=\"0x1D000\"")) << "A=16.bin"
            << refused(overlap +
                       "PIT' [0x1E000, 0x1E011) overlaps the partition 'A' [0x1D000, 0x1F000) in "
                       "flash.");
    // PIT.bin "A,0x10000,0x10000\n", 18 bytes.
    QTest::newRow("image covers PIT.bin")
            << pitOf(fileElement("A", "size=\"0x10000\" offset=\"0x10000\"")) << "A=65536.bin"
            << refused(overlap +
                       "A' [0x10000, 0x20000) overlaps the image for 'PIT' [0x1E000, 0x1E012) in "
                       "flash.");
    // PIT.bin "A,0x10,0x1E020\n" (15 bytes) and a long second line (29 bytes): 0x2C bytes.
    QTest::newRow("PIT.bin runs into the next partition")
            << pitOf(fileElement("A", "size=\"0x10\" offset=\"0x1E020\"") +
                     fileElement("ZZZZZZZZZZZZZZZZZZZZ", ""))
            << "A=1.bin"
            << refused(overlap +
                       "PIT' [0x1E000, 0x1E02C) overlaps the image for 'A' [0x1E020, 0x1E021) in "
                       "flash.");
    QTest::newRow("past 4 GiB")
            << pitOf(fileElement("A", "size=\"0x100\" offset=\"-0x10\"")) << "A=32.bin"
            << refused(overlap +
                       "A' [0xFFFFFFF0, 0x100000010) runs past the end of the 32-bit flash "
                       "address space.");
    QTest::newRow("up to 4 GiB") << pitOf(fileElement("A", "size=\"0x100\" offset=\"-0x10\""))
                                 << "A=16.bin" << passed;
    QTest::newRow("empty images have empty ranges")
            << pitOf(fileElement("A", "size=\"0x100\" offset=\"0x20000\"") +
                     fileElement("B", "size=\"0x100\" offset=\"-0x1\"") +
                     fileElement("C", "size=\"0x100\" offset=\"0x20000\""))
            << "A=0.bin,B=0.bin,C=0.bin" << passed;
    // PIT.bin "A,0x100,0x20000\nKEEP,0x100,0x1E004\n", 35 bytes: it would overwrite KEEP, which
    // gets no image in this run.
    QTest::newRow("PIT.bin runs into a partition without an image")
            << pitOf(fileElement("KEEP", "size=\"0x100\" offset=\"0x1E004\"") +
                     fileElement("A", "size=\"0x100\" offset=\"0x20000\""))
            << "A=16.bin"
            << refused(overlap +
                       "PIT' [0x1E000, 0x1E023) overlaps the partition 'KEEP' [0x1E004, 0x1E104) "
                       "in flash.");
    QTest::newRow("partition without an image before PIT.bin")
            << pitOf(fileElement("KEEP", "size=\"0x10\" offset=\"0x1DFF1\"") +
                     fileElement("A", "size=\"0x100\" offset=\"0x20000\""))
            << "A=16.bin"
            << refused(overlap +
                       "PIT' [0x1E000, 0x1E022) overlaps the partition 'KEEP' [0x1DFF1, 0x1E001) "
                       "in flash.");
    QTest::newRow("partition without an image ends where PIT.bin starts")
            << pitOf(fileElement("KEEP", "size=\"0x10\" offset=\"0x1DFF0\"") +
                     fileElement("A", "size=\"0x100\" offset=\"0x20000\""))
            << "A=16.bin" << passed;
    QTest::newRow("partition of size 0 has no range")
            << pitOf(fileElement("KEEP", "size=\"0x0\" offset=\"0x1E004\"") +
                     fileElement("A", "size=\"0x100\" offset=\"0x20000\""))
            << "A=16.bin" << passed;
    QTest::newRow("partition of unreadable numbers has no range")
            << pitOf(fileElement("KEEP", "size=\"-0x1\" offset=\"0x10000\"") +
                     fileElement("A", "size=\"0x100\" offset=\"0x20000\""))
            << "A=16.bin" << passed;
    // The table's own partition is where PIT.bin is meant to go.
    QTest::newRow("the table's partition PIT holds PIT.bin")
            << pitOf(fileElement("PIT", "size=\"0x1000\" offset=\"0x1E000\"") +
                     fileElement("A", "size=\"0x100\" offset=\"0x20000\""))
            << "A=16.bin" << passed;
    // The table's partition PIT belongs to PIT.bin alone.
    QTest::newRow("image inside the table's partition PIT")
            << pitOf(fileElement("PIT", "size=\"0x1000\" offset=\"0x1E000\"") +
                     fileElement("A", "size=\"0x1000\" offset=\"0x1E800\""))
            << "A=16.bin"
            << refused(overlap +
                       "A' [0x1E800, 0x1E810) overlaps the partition 'PIT' [0x1E000, 0x1F000) in "
                       "flash.");
    QTest::newRow("overlapping partitions, image runs into the other")
            << pitOf(fileElement("A", "size=\"0x1000\" offset=\"0x20000\"") +
                     fileElement("B", "size=\"0x1000\" offset=\"0x20800\""))
            << "A=4096.bin"
            << refused(overlap +
                       "A' [0x20000, 0x21000) overlaps the partition 'B' [0x20800, 0x21800) in "
                       "flash.");
    QTest::newRow("overlapping partitions, image ends where the other starts")
            << pitOf(fileElement("A", "size=\"0x1000\" offset=\"0x20000\"") +
                     fileElement("B", "size=\"0x1000\" offset=\"0x20800\""))
            << "A=2048.bin" << passed;
    // The board would keep only the part of KEEP past D's image.
    const QByteArray dAndKeep = pitOf(fileElement("D", "size=\"0x4000\" offset=\"0x50000\"") +
                                      fileElement("KEEP", "size=\"0x1000\" offset=\"0x50800\""));
    QTest::newRow("image runs into a partition without an image")
            << dAndKeep << "D=4077.bin"
            << refused(overlap +
                       "D' [0x50000, 0x50FED) overlaps the partition 'KEEP' [0x50800, 0x51800) in "
                       "flash.");
    QTest::newRow("image ends where a partition without an image starts")
            << dAndKeep << "D=2048.bin" << passed;
    QTest::newRow("image runs into a partition before it")
            << pitOf(fileElement("KEEP", "size=\"0x1000\" offset=\"0x50000\"") +
                     fileElement("D", "size=\"0x4000\" offset=\"0x50FFF\""))
            << "D=1.bin"
            << refused(overlap +
                       "D' [0x50FFF, 0x51000) overlaps the partition 'KEEP' [0x50000, 0x51000) in "
                       "flash.");
}

void tst_cmdlinelayout::layout()
{
    QFETCH(QByteArray, pitXml);
    QFETCH(QString, files);
    QFETCH(QByteArray, expectedErr);
    wztest::Sandbox sandbox(false);
    QVERIFY(sandbox.isValid());
    QVERIFY(!sandbox.writeFile("pit.xml", pitXml).isEmpty());
    QVERIFY(writeSizedImages(sandbox, files));
    const wztest::RunResult result = sandbox.run({"--jlink", "--files", "PIT=pit.xml," + files});
    QCOMPARE(result.crashed, false);
    QCOMPARE(result.err, expectedErr);
    QCOMPARE(result.exitCode, 255);
    // A refused layout stages no image.
    QCOMPARE(workFilesEntries(sandbox) == QStringList{"PIT.bin"}, expectedErr != passed);
}

void tst_cmdlinelayout::specialFilesAsImages_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("image");
    QTest::newRow("FIFO") << "fifo"
                          << "img.fifo";
    QTest::newRow("socket") << "socket"
                            << "img.sock";
    QTest::newRow("device") << ""
                            << "/dev/zero";
    QTest::newRow("folder") << "folder"
                            << "adir";
}

// Only regular files are images: a FIFO would block the copy for ever, a device never ends.
void tst_cmdlinelayout::specialFilesAsImages()
{
    QFETCH(QString, kind);
    QFETCH(QString, image);
    wztest::Sandbox sandbox(false);
    QVERIFY(sandbox.isValid());
    QVERIFY(!sandbox.writeFile("pit.xml",
                               pitOf(fileElement("BOOT", "size=\"0x7FFFFFFF\" offset=\"0x20000\"")))
                     .isEmpty());
    const QByteArray path = QFile::encodeName(sandbox.root() + "/" + image);
    int socketFd = -1;
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else if (kind == "socket") {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        QVERIFY(size_t(path.size()) < sizeof(address.sun_path));
        qstrcpy(address.sun_path, path.constData());
        QCOMPARE(::bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(QString::fromLocal8Bit(path)));
    }
    const wztest::RunResult result =
            sandbox.run({"--jlink", "--files", "PIT=pit.xml,BOOT=" + image}, sandbox.environment(),
                        QString(), 20000);
    if (socketFd >= 0)
        ::close(socketFd);
    QCOMPARE(result.crashed, false);
    QCOMPARE(result.err,
             refused("Error: The image '" + image.toUtf8() + "' is not a regular file."));
    QCOMPARE(result.exitCode, 255);
    QCOMPARE(workFilesEntries(sandbox), QStringList{"PIT.bin"});
}

void tst_cmdlinelayout::pitXmlThroughAPipe_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<QByteArray>("expectedErr");
    QTest::addColumn<QByteArray>("pitBin");
    QTest::newRow("flat") << 2 << passed << QByteArray("BOOT,0x100,0x20000\n");
    QTest::newRow("256 levels") << 256 << passed << QByteArray("BOOT,0x100,0x20000\n");
    QTest::newRow("257 levels")
            << 257
            << QByteArray("\"Failed to load pit XML file file for reading: '/dev/stdin'\"\n" +
                          failed)
            << QByteArray();
}

// The partition table is read once, from its start to its end, so a pipe serves as well as a file.
void tst_cmdlinelayout::pitXmlThroughAPipe()
{
    QFETCH(int, depth);
    QFETCH(QByteArray, expectedErr);
    QFETCH(QByteArray, pitBin);
    wztest::Sandbox sandbox(false);
    QVERIFY(sandbox.isValid());
    QVERIFY(!sandbox.writeFile("boot.bin", QByteArray(16, '\x22')).isEmpty());
    // The partition's element is the deepest: depth levels in all.
    QByteArray xml = QByteArray("<n>").repeated(depth - 2);
    xml += pitOf(fileElement("BOOT", "size=\"0x100\" offset=\"0x20000\""));
    xml += QByteArray("</n>").repeated(depth - 2);
    const wztest::RunResult result =
            runWithInput(sandbox, {"--jlink", "--files", "PIT=/dev/stdin,BOOT=boot.bin"}, xml);
    QCOMPARE(result.crashed, false);
    QCOMPARE(result.err, expectedErr);
    QCOMPARE(result.exitCode, 255);
    QCOMPARE(wztest::readFile(sandbox.workFilesDir() + "/PIT.bin"), pitBin);
}

void tst_cmdlinelayout::optionFileThroughAPipe()
{
    wztest::Sandbox sandbox(false);
    QVERIFY(sandbox.isValid());
    QVERIFY(!sandbox.writeFile("pit.xml", pitOf(fileElement("BOOT", "size=\"0x100\""))).isEmpty());
    QVERIFY(!sandbox.writeFile("boot.bin", QByteArray(16, '\x33')).isEmpty());
    const wztest::RunResult result = runWithInput(sandbox, {"-f", "/dev/stdin"},
                                                  "--jlink\n--files PIT=pit.xml,BOOT=boot.bin\n");
    QCOMPARE(result.crashed, false);
    QCOMPARE(result.err, passed);
    QCOMPARE(result.exitCode, 255);
    QCOMPARE(wztest::readFile(sandbox.workFilesDir() + "/BOOT"), QByteArray(16, '\x33'));
}

// A device that never ends is read only up to its first byte that is no XML.
void tst_cmdlinelayout::pitXmlFromAnEndlessDevice()
{
    wztest::Sandbox sandbox(false);
    QVERIFY(sandbox.isValid());
    const wztest::RunResult result = sandbox.run({"--jlink", "--files", "PIT=/dev/zero"},
                                                 sandbox.environment(), QString(), 20000);
    QCOMPARE(result.crashed, false);
    QCOMPARE(result.err,
             "\"Failed to load pit XML file file for reading: '/dev/zero'\"\n" + failed);
    QCOMPARE(result.exitCode, 255);
}

void tst_cmdlinelayout::hugeInputsUnderAMemoryLimit_data()
{
    QTest::addColumn<QString>("command"); // run by sh, the program as "$0"
    QTest::addColumn<int>("limitKiB"); // of address space
    QTest::addColumn<QByteArray>("expectedErr");
    // Far more than the program needs, far less than an endless read takes.
    const int plenty = 1024 * 1024;
    // Twice what a run with a small table needs (less than 80 MB, most of it the libraries).
    const int twiceARun = 160 * 1000;
    QTest::newRow("option file /dev/zero")
            << "\"$0\" -f /dev/zero" << plenty
            << QByteArray("Parser Error:  \"option file /dev/zero has crossed the maximum allowed "
                          "size of 64 MiB.\"\n" +
                          failed);
    // 60 MB: below the size limit, but each word would cost tens of bytes as an argument.
    QTest::newRow("option file of 30 million words")
            << "yes a | head -n 30000000 >words.txt; \"$0\" -f words.txt" << twiceARun
            << QByteArray("Parser Error:  \"option file words.txt has crossed the maximum allowed "
                          "count of 1000000 words.\"\n" +
                          failed);
    // Well-formed as far as it goes (a comment that never ends), so only its length can stop it.
    QTest::newRow("partition table through an endless pipe")
            << "(printf '<PIT><!--'; yes) | \"$0\" --jlink --files PIT=/dev/stdin" << plenty
            << QByteArray("\"Error: The pit XML '/dev/stdin' has crossed the maximum allowed size "
                          "of 64 MiB.\"\n" +
                          failed);
    // 62 MiB: below the size limit, but an endless stream of tiny elements has to end somewhere.
    QTest::newRow("partition table of 13 million elements")
            << "(echo '<PIT>'; yes '<a/>' | head -n 13000000; echo '</PIT>') >big.xml; "
               "\"$0\" --jlink --files PIT=big.xml"
            << twiceARun
            << QByteArray("\"Error: The pit XML 'big.xml' has crossed the maximum allowed count of "
                          "1000000 elements, attributes and texts.\"\n" +
                          failed);
    // Within twice a run's memory the comment that never ends, held as one text by the parser,
    // and a word of the option file that never ends use up the memory before the size limit.
    QTest::newRow("option file /dev/zero, twice a run's memory")
            << "\"$0\" -f /dev/zero" << twiceARun
            << QByteArray(
                       "Parser Error:  \"option file /dev/zero does not fit into the memory.\"\n" +
                       failed);
    QTest::newRow("partition table through an endless pipe, twice a run's memory")
            << "(printf '<PIT><!--'; yes) | \"$0\" --jlink --files PIT=/dev/stdin" << twiceARun
            << QByteArray("\"Error: The pit XML '/dev/stdin' does not fit into the memory.\"\n" +
                          failed);
    // 57 MB of elements that are no partitions, below both limits: read as a stream, the table
    // loads in far less memory than its size.
    QTest::newRow("partition table of 57 MB")
            << "(echo '<PIT><FILE tag=\"BOOT\" size=\"0x100\" offset=\"0x20000\"/>'; "
               "yes \"<n v=\\\"$(printf '%0180d' 0)\\\"/>\" | head -n 300000; echo '</PIT>') "
               ">big.xml; \"$0\" --jlink --files PIT=big.xml"
            << twiceARun << passed;
}

// An input that never ends, or one that would grow far when parsed, is refused at a fixed limit
// or when the memory is used up, and the program goes on to its end.
void tst_cmdlinelayout::hugeInputsUnderAMemoryLimit()
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer reserves far more address space than the limit below allows, so the program
    // cannot run under it; the ordinary build runs these cases.
    QSKIP("an address-space limit leaves no room for AddressSanitizer");
#endif
    QFETCH(QString, command);
    QFETCH(int, limitKiB);
    QFETCH(QByteArray, expectedErr);
    wztest::Sandbox sandbox(false);
    QVERIFY(sandbox.isValid());
    QProcess shell;
    shell.setProcessEnvironment(sandbox.environment());
    shell.setWorkingDirectory(sandbox.root());
    shell.start("/bin/sh",
                QStringList{"-c",
                            "ulimit -v " + QString::number(limitKiB) + "; " + command +
                                    "; echo -n $? >status.txt",
                            sandbox.executable()});
    QVERIFY(shell.waitForFinished(300000));
    QCOMPARE(wztest::readFile(sandbox.root() + "/status.txt"), QByteArray("255"));
    QCOMPARE(shell.readAllStandardError(), expectedErr);
}

void tst_cmdlinelayout::tagsNamingOneCopy_data()
{
    QTest::addColumn<QString>("files");
    QTest::addColumn<QByteArray>("expectedErr");
    QTest::addColumn<QStringList>("copies"); // in workFiles after the run, PIT.bin aside
    const QByteArray shareACopy = "Error: the tags '";
    QTest::newRow("BOOT and boot")
            << "BOOT=16.bin,boot=1.bin"
            << refused(shareACopy +
                       "BOOT' and 'boot' differ only in case or in trailing dots or blanks, so "
                       "their images would share one copy in the WorkFiles folder.")
            << QStringList{"BOOT"};
    QTest::newRow("boot and BOOT")
            << "boot=1.bin,BOOT=16.bin"
            << refused(shareACopy +
                       "boot' and 'BOOT' differ only in case or in trailing dots or blanks, so "
                       "their images would share one copy in the WorkFiles folder.")
            << QStringList{"boot"};
    QTest::newRow("APP and APP.")
            << "APP=16.bin,APP.=1.bin"
            << refused(shareACopy +
                       "APP' and 'APP.' differ only in case or in trailing dots or blanks, so "
                       "their images would share one copy in the WorkFiles folder.")
            << QStringList{"APP"};
    QTest::newRow("distinct names") << "BOOT=16.bin,BOOT1=1.bin,APP=1.bin" << passed
                                    << QStringList({"APP", "BOOT", "BOOT1"});
    // Upper-cased as one string "ß" would become "SS"; NTFS compares one character at a time.
    QTest::newRow("STRASSE and STRAßE")
            << QString::fromUtf8("STRASSE=16.bin,STRAßE=1.bin") << passed
            << QStringList({"STRASSE", QString::fromUtf8("STRAßE")});
    QTest::newRow("STRAßE and straße")
            << QString::fromUtf8("STRAßE=16.bin,straße=1.bin")
            << refused(shareACopy + QString::fromUtf8("STRAßE' and 'straße").toUtf8() +
                       "' differ only in case or in trailing dots or blanks, so their images "
                       "would share one copy in the WorkFiles folder.")
            << QStringList{QString::fromUtf8("STRAßE")};
}

// Windows, and a workFiles folder on a FAT disk anywhere, take these names for one file: the
// second copy would replace the first, and both partitions would get the same bytes.
void tst_cmdlinelayout::tagsNamingOneCopy()
{
    QFETCH(QString, files);
    QFETCH(QByteArray, expectedErr);
    QFETCH(QStringList, copies);
    wztest::Sandbox sandbox(false);
    QVERIFY(sandbox.isValid());
    QVERIFY(!sandbox.writeFile("pit.xml",
                               pitOf(fileElement("BOOT", "size=\"0x100\" offset=\"0x20000\"") +
                                     fileElement("boot", "size=\"0x100\" offset=\"0x21000\"") +
                                     fileElement("BOOT1", "size=\"0x100\" offset=\"0x22000\"") +
                                     fileElement("APP", "size=\"0x100\" offset=\"0x23000\"") +
                                     fileElement("APP.", "size=\"0x100\" offset=\"0x24000\"") +
                                     fileElement("STRASSE", "size=\"0x100\" offset=\"0x25000\"") +
                                     fileElement(QString::fromUtf8("STRAßE").toUtf8(),
                                                 "size=\"0x100\" offset=\"0x26000\"") +
                                     fileElement(QString::fromUtf8("straße").toUtf8(),
                                                 "size=\"0x100\" offset=\"0x27000\"")))
                     .isEmpty());
    QVERIFY(writeSizedImages(sandbox, files));
    const wztest::RunResult result = sandbox.run({"--jlink", "--files", "PIT=pit.xml," + files});
    QCOMPARE(result.crashed, false);
    QCOMPARE(result.err, expectedErr);
    QCOMPARE(result.exitCode, 255);
    QStringList entries = workFilesEntries(sandbox);
    entries.sort();
    copies << "PIT.bin";
    copies.sort();
    QCOMPARE(entries, copies);
    // The first image's copy is still its own.
    const QString first = files.section(',', 0, 0);
    QCOMPARE(wztest::readFile(sandbox.workFilesDir() + "/" + first.section('=', 0, 0)),
             wztest::readFile(sandbox.root() + "/" + first.section('=', 1)));
}

void tst_cmdlinelayout::secondPitPair_data()
{
    QTest::addColumn<QByteArray>("pitPartition"); // the table's own partition PIT, if any
    QTest::newRow("table without a partition PIT") << QByteArray();
    QTest::newRow("table with a partition PIT")
            << fileElement("PIT", "size=\"0x1000\" offset=\"0x1E000\"");
}

// Only the first "PIT" pair is the partition table; another one can only repeat the record of
// PIT.bin, so it is refused before any image is copied.
void tst_cmdlinelayout::secondPitPair()
{
    QFETCH(QByteArray, pitPartition);
    wztest::Sandbox sandbox(false);
    QVERIFY(sandbox.isValid());
    QVERIFY(!sandbox.writeFile("pit.xml",
                               pitOf(pitPartition +
                                     fileElement("DATA", "size=\"0x100\" offset=\"0x20000\"")))
                     .isEmpty());
    QVERIFY(writeSizedImages(sandbox, "16.bin,32.bin"));
    const wztest::RunResult result =
            sandbox.run({"--jlink", "--files", "PIT=pit.xml,DATA=16.bin,PIT=32.bin"});
    QCOMPARE(result.crashed, false);
    QCOMPARE(result.err, refused("Multiple images given with same tag name, PIT"));
    QCOMPARE(result.exitCode, 255);
    QCOMPARE(workFilesEntries(sandbox), QStringList{"PIT.bin"});
}

void tst_cmdlinelayout::imageInsideLogs_data()
{
    QTest::addColumn<QString>("image"); // as named on the command line, in the sandbox root
    QTest::addColumn<bool>("link");
    QTest::newRow("file in logs") << "bin/logs/img.bin" << false;
    QTest::newRow("link to a file in logs") << "img.bin" << true;
    QTest::newRow("file in a folder below logs") << "bin/logs/old/img.bin" << false;
}

// Every run empties the logs folder before it flashes: an image there would be gone by the time
// the J-Link script reads it.
void tst_cmdlinelayout::imageInsideLogs()
{
    QFETCH(QString, image);
    QFETCH(bool, link);
    wztest::Sandbox sandbox(false);
    QVERIFY(sandbox.isValid());
    QVERIFY(!sandbox.writeFile("pit.xml",
                               pitOf(fileElement("BOOT", "size=\"0x100\" offset=\"0x20000\"")))
                     .isEmpty());
    const QString inLogs =
            sandbox.writeFile(link ? "bin/logs/" + image : image, QByteArray(16, '\x44'));
    QVERIFY(!inLogs.isEmpty());
    if (link)
        QVERIFY(QFile::link(inLogs, sandbox.root() + "/" + image));
    const wztest::RunResult result =
            sandbox.run({"--jlink", "--files", "PIT=pit.xml,BOOT=" + image});
    QCOMPARE(result.crashed, false);
    QCOMPARE(result.err,
             refused("Failed to copy image '" + (sandbox.root() + "/" + image).toUtf8() +
                     "' to WorkFiles folder."));
    QCOMPARE(result.exitCode, 255);
    QCOMPARE(workFilesEntries(sandbox), QStringList{"PIT.bin"});
    QCOMPARE(wztest::readFile(inLogs), QByteArray(16, '\x44'));
}

void tst_cmdlinelayout::missingFlashScript_data()
{
    QTest::addColumn<QStringList>("method");
    QTest::addColumn<QString>("script");
    QTest::newRow("UART") << QStringList({"--uart", "--port", "COM3", "--baud", "115200"})
                          << "uartFlash.py";
    QTest::newRow("J-Link") << QStringList{"--jlink"} << "jlinkFlash.py";
}

// A script missing from the scripts folder is named before the partition table or any image is
// written into workFiles.
void tst_cmdlinelayout::missingFlashScript()
{
    QFETCH(QStringList, method);
    QFETCH(QString, script);
    wztest::Sandbox sandbox(true);
    QVERIFY(sandbox.isValid());
    QVERIFY(QFile::remove(sandbox.scriptsDir() + "/" + script));
    QVERIFY(!sandbox.writeFile("pit.xml",
                               pitOf(fileElement("BOOT", "size=\"0x100\" offset=\"0x20000\"")))
                     .isEmpty());
    QVERIFY(writeSizedImages(sandbox, "16.bin"));
    const wztest::RunResult result =
            sandbox.run(method + QStringList{"--files", "PIT=pit.xml,BOOT=16.bin"});
    QCOMPARE(result.crashed, false);
    QCOMPARE(result.err,
             "the flashing script '" + (sandbox.scriptsDir() + "/" + script).toUtf8() +
                     "' is missing\n" + failed);
    QCOMPARE(result.exitCode, 255);
    QCOMPARE(workFilesEntries(sandbox), QStringList());
    QVERIFY(!QFileInfo::exists(sandbox.logsDir()));
}

QTEST_GUILESS_MAIN(tst_cmdlinelayout)
#include "tst_cmdlinelayout.moc"
