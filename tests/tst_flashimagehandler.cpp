/*
 * Exercises FlashImageHandler in the order a run uses it. loadPit parses a partition table XML
 * into tags and writes PIT.bin into the workFiles folder beside the executable. addImage or
 * addImages then checks each image against the table and stages a copy named by its tag, and
 * checkLayout and clearImages act on the resulting list. Tests build their inputs in one shared
 * temporary folder through writePit and writeImage, and init removes workFiles before each test
 * function and data row. Messages the handler emits are gathered by a MessageCatcher and compared
 * word for word, each text wrapped in double quotes, and copyFileContents with its pause hook is
 * also driven directly.
 */
#include "filecopy.h"
#include "flashimagehandler.h"
#include "messagecatcher.h"
#include "testsupport.h"

#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <utime.h>

// The partition table, PIT.bin and the staged image copies, in command-line mode.
class tst_flashimagehandler : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void hexRule_data();
    void hexRule();

    void pitBin_data();
    void pitBin();
    void refusedPit_data();
    void refusedPit();
    void deepNestingAndGarbage_data();
    void deepNestingAndGarbage();
    void pitRecord();
    void workFilesIsAPlainFile();
    void workFilesFolderIsRemembered();
    void failedPitBinWrite_data();
    void failedPitBinWrite();

    void imageSizeLimit_data();
    void imageSizeLimit();
    void imageOfFourGibibytes();
    void copyIsNamedByTagAndReplaced();
    void copyKeepsBytesAndPermissions_data();
    void copyKeepsBytesAndPermissions();
    void folderAsImage();
    void unsafeCopyNames_data();
    void unsafeCopyNames();
    void commandFileAsTheScriptNamesIt();
    void copyOfItselfIsRefused();
    void sourceInsideWorkFiles_data();
    void sourceInsideWorkFiles();
    void tagsNamingOneCopy_data();
    void tagsNamingOneCopy();
    void windowsCopyNames_data();
    void windowsCopyNames();
    void copyOfAChangedSource_data();
    void copyOfAChangedSource();
    void sourceChangedDuringTheCopy_data();
    void sourceChangedDuringTheCopy();
    void layoutEnds_data();
    void layoutEnds();
    void layoutBeforeTheCopies_data();
    void layoutBeforeTheCopies();
    void repeatedTagAndMissingEntry();
    void clearImages_data();
    void clearImages();
    void quotedMessages();

private:
    QString writePit(const QByteArray &xml);
    QString writeImage(const QString &name, qint64 size);
    // The folder the handler stages into, next to the test executable; tests compare it with what
    // workFilesFolder() returns.
    QString workFiles() const { return QCoreApplication::applicationDirPath() + "/workFiles"; }

    // Shared by every test and row and removed with the test object, so fixed names such as
    // pit.xml, img.bin and copy are overwritten or removed before reuse.
    QTemporaryDir inputs;
};

// QtTest calls init before each test function and each data row. workFiles is removed in whichever
// form it exists, because workFilesIsAPlainFile leaves a plain file at that path and a plain file
// needs QFile::remove.
void tst_flashimagehandler::init()
{
    QFileInfo info(workFiles());
    if (info.isDir())
        QDir(workFiles()).removeRecursively();
    else
        QFile::remove(workFiles());
}

QString tst_flashimagehandler::writePit(const QByteArray &xml)
{
    // Always the same name, truncated on open, so each call replaces the table written by the call
    // before.
    const QString path = inputs.path() + "/pit.xml";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(xml);
    return path;
}

QString tst_flashimagehandler::writeImage(const QString &name, qint64 size)
{
    const QString path = inputs.path() + "/" + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    // The bytes run 'a' to 'z' over and over, so a copy that shifts, drops or zero-fills bytes
    // differs from its source; int(size) limits this helper to sizes that fit an int.
    QByteArray content(int(size), '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char('a' + i % 26);
    file.write(content);
    return path;
}

// Rows trace parseHex's rule: an optional sign, an optional 0x or 0X, then hex digits, with blanks
// allowed only around the whole text. The value must fit a signed 32-bit int, and every refusal
// gives 0. For example "-10" reads hex 10 as 16 and negates it to -16, while "80000000" is
// 2147483648, one past the int maximum, so it gives 0 and "-80000000" is exactly the lowest int.
void tst_flashimagehandler::hexRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("0x prefix") << "0x10000" << 65536;
    QTest::newRow("0X prefix") << "0X10000" << 65536;
    QTest::newRow("no prefix") << "10000" << 65536;
    QTest::newRow("blanks around") << "  10000\t " << 65536;
    QTest::newRow("negative") << "-10" << -16;
    QTest::newRow("plus sign") << "+0x1f" << 31;
    QTest::newRow("negative with prefix") << "-0x10" << -16;
    QTest::newRow("minus one") << "-1" << -1;
    QTest::newRow("lowest") << "-80000000" << int(-2147483647 - 1);
    QTest::newRow("highest") << "7FFFFFFF" << 2147483647;
    // Leading zeros do not count against the range: sixteen digits still read as 16.
    QTest::newRow("leading zeros") << "0x0000000000000010" << 16;
    QTest::newRow("too large") << "80000000" << 0;
    QTest::newRow("too large with prefix") << "0x80000000" << 0;
    QTest::newRow("below the range") << "-80000001" << 0;
    // Nineteen digits overflow 32 bits, and the result is 0 rather than the low bits of the
    // number.
    QTest::newRow("many digits") << "123456789abcdef0123" << 0;
    QTest::newRow("not hex") << "zz" << 0;
    QTest::newRow("trailing garbage") << "10g" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("prefix alone") << "0x" << 0;
    QTest::newRow("sign alone") << "-" << 0;
    QTest::newRow("blank inside") << "1 0" << 0;
    QTest::newRow("blank after sign") << "- 10" << 0;
}

void tst_flashimagehandler::hexRule()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(FlashImageHandler::parseHex(text), value);
}

// Each expected PIT.bin has one line per FILE element, tag,0xSIZE,0xOFFSET, with hex in upper
// case, lines sorted by tag and a missing size or offset written as 0x0. The root element is not
// taken as an entry, while a FILE nested inside another FILE is. A negative value prints as its
// 32-bit two's complement: "-10" reads as -16, written 0xFFFFFFF0.
void tst_flashimagehandler::pitBin_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QByteArray>("pitBin");
    QTest::newRow("two entries") << QByteArray("<PIT><FILE tag=\"BOOT\" size=\"0x10000\" "
                                               "offset=\"0x20000\"/><FILE tag=\"APP\" "
                                               "size=\"0x80000\" offset=\"0x30000\"/></PIT>")
                                 << QByteArray("APP,0x80000,0x30000\nBOOT,0x10000,0x20000\n");
    QTest::newRow("no FILE element") << QByteArray("<PIT><PART tag=\"A\"/></PIT>") << QByteArray();
    QTest::newRow("document element FILE")
            << QByteArray("<FILE tag=\"ROOT\" size=\"1\" offset=\"2\"/>") << QByteArray();
    // Sorting compares UTF-16 code units, not natural or case-blind order: "A10" precedes "A9"
    // because '1' is below '9', and "PIT" precedes "app" because upper-case letters are below
    // lower-case ones.
    QTest::newRow("tag order by code units")
            << QByteArray("<x><FILE tag=\"app\"/><FILE tag=\"PIT\"/><FILE tag=\"BOOT\"/>"
                          "<FILE tag=\"A9\"/><FILE tag=\"A10\"/></x>")
            << QByteArray("A10,0x0,0x0\nA9,0x0,0x0\nBOOT,0x0,0x0\nPIT,0x0,0x0\napp,0x0,0x0\n");
    QTest::newRow("nested and deep")
            << QByteArray("<a><b><FILE tag=\"OUT\" size=\"ff\"><FILE tag=\"IN\" size=\"1\" "
                          "offset=\"abc\"/></FILE></b></a>")
            << QByteArray("IN,0x1,0xABC\nOUT,0xFF,0x0\n");
    // Unreadable or out-of-range numbers become 0x0 without refusing the table; imageSizeLimit
    // shows that a partition with an unreadable size then takes no image.
    QTest::newRow("unreadable numbers")
            << QByteArray("<a><FILE tag=\"A\" size=\"zz\" offset=\"\"/><FILE tag=\"B\" "
                          "size=\"0x\"/><FILE tag=\"C\" size=\"80000000\" offset=\"0x80000000\"/>"
                          "</a>")
            << QByteArray("A,0x0,0x0\nB,0x0,0x0\nC,0x0,0x0\n");
    QTest::newRow("negative as two's complement")
            << QByteArray("<a><FILE tag=\"N\" size=\"-1\" offset=\"-10\"/></a>")
            << QByteArray("N,0xFFFFFFFF,0xFFFFFFF0\n");
    QTest::newRow("missing tag") << QByteArray("<a><FILE size=\"10\"/></a>")
                                 << QByteArray(",0x10,0x0\n");
    // The tag is kept exactly as written, blanks included.
    QTest::newRow("tag unchanged") << QByteArray("<a><FILE tag=\" a b \" size=\"1\"/></a>")
                                   << QByteArray(" a b ,0x1,0x0\n");
    // Only elements named FILE in that exact case count, and only their tag, size and offset
    // attributes; the declaration, the text, the comment, the lower-case file element and the
    // extra attribute leave no trace.
    QTest::newRow("other elements and text ignored")
            << QByteArray("<?xml version=\"1.0\"?><a x=\"1\">text<file tag=\"low\"/>"
                          "<!-- c --><FILE tag=\"T\" size=\"1\" offset=\"2\" extra=\"e\"/></a>")
            << QByteArray("T,0x1,0x2\n");
}

void tst_flashimagehandler::pitBin()
{
    QFETCH(QByteArray, xml);
    QFETCH(QByteArray, pitBin);
    const QString path = writePit(xml);
    wztest::MessageCatcher catcher;
    FlashImageHandler handler(true);
    QVERIFY(handler.loadPit(path));
    QCOMPARE(catcher.messages(), QStringList());
    QCOMPARE(wztest::readFile(workFiles() + "/PIT.bin"), pitBin);
    // The existence check matters for the rows that expect an empty PIT.bin: a table without
    // entries still writes the file.
    QVERIFY(QFileInfo::exists(workFiles() + "/PIT.bin"));
    // pitTags holds one entry per PIT.bin line, so counting line feeds gives the number of tags.
    QCOMPARE(handler.pitTags().size(), pitBin.count('\n'));
}

// Each row's message is the one text caught, with <path> replaced by the table's path. tagsLeft is
// what pitTags holds after the refusal: tags read before the fault stay, and nothing after it is
// read.
void tst_flashimagehandler::refusedPit_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("tagsLeft");
    // <path> stands for the file's path.
    QTest::newRow("empty file") << QByteArray()
                                << "\"Failed to load pit XML file file for reading: '<path>'\""
                                << QStringList();
    QTest::newRow("not well-formed")
            << QByteArray("<a><FILE tag=\"A\"></a>")
            << "\"Failed to load pit XML file file for reading: '<path>'\"" << QStringList();
    // The second 'A' ends the reading, so 'C' after it never enters pitTags, and the first 'A'
    // keeps its place.
    QTest::newRow("repeated tag stops the reading")
            << QByteArray("<a><FILE tag=\"A\" size=\"1\"/><FILE tag=\"B\"/>"
                          "<FILE tag=\"A\" size=\"2\"/><FILE tag=\"C\"/></a>")
            << "\"Found multiple entires with same tag name 'A' in the pit XML.\""
            << QStringList{"A", "B"};
    // A missing tag counts as the empty tag, so two FILE elements without one repeat '' and only
    // the first is kept.
    QTest::newRow("two missing tags")
            << QByteArray("<a><FILE size=\"1\"/><FILE size=\"2\"/></a>")
            << "\"Found multiple entires with same tag name '' in the pit XML.\""
            << QStringList{""};
    // PIT.bin separates fields with commas and entries with line feeds, so a tag holding a comma,
    // line feed or carriage return would break its lines; such a tag is refused, and the tags
    // before it stay.
    QTest::newRow("comma in tag") << QByteArray("<a><FILE tag=\"A\"/><FILE tag=\"B,C\"/></a>")
                                  << "\"Invalid tag name 'B,C' in the pit XML.\""
                                  << QStringList{"A"};
    // &#10; is an XML character reference for a line feed; the caught message shows it escaped as
    // \n.
    QTest::newRow("line feed in tag")
            << QByteArray("<a><FILE tag=\"B&#10;C\"/></a>")
            << "\"Invalid tag name 'B\\nC' in the pit XML.\"" << QStringList();
    QTest::newRow("carriage return in tag")
            << QByteArray("<a><FILE tag=\"B&#13;\"/></a>")
            << "\"Invalid tag name 'B\\r' in the pit XML.\"" << QStringList();
}

// Unlike a loaded table, a refused one leaves no PIT.bin and no image records, not even a PIT
// record.
void tst_flashimagehandler::refusedPit()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, message);
    QFETCH(QStringList, tagsLeft);
    const QString path = writePit(xml);
    wztest::MessageCatcher catcher;
    FlashImageHandler handler(true);
    QVERIFY(!handler.loadPit(path));
    // replace changes the fetched copy in place, which is harmless because each row fetches its
    // own.
    QCOMPARE(catcher.messages(), QStringList{message.replace("<path>", path)});
    QCOMPARE(handler.pitTags().keys(), tagsLeft);
    QVERIFY(!QFileInfo::exists(workFiles() + "/PIT.bin"));
    QVERIFY(handler.getImages().isEmpty());
}

// Stress rows for the XML reader. Both 200000-level rows are refused whether or not they are
// closed, while a hundred levels load. The node limit counts the root element and its attribute as
// 2, and each "<a/>\n" as an element plus a text. So 2 + 2 × 499999 = 1000000 nodes pass, and one
// more <a/> makes 1000001.
void tst_flashimagehandler::deepNestingAndGarbage_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("loads");
    QByteArray deep;
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    QByteArray shallow = "<r>";
    for (int i = 0; i < 100; ++i)
        shallow += "<a>";
    shallow += "<FILE tag=\"T\"/>";
    for (int i = 0; i < 100; ++i)
        shallow += "</a>";
    shallow += "</r>";
    QByteArray closedDeep = deep;
    for (int i = 0; i < 200000; ++i)
        closedDeep += "</a>";
    QByteArray garbage;
    // Multiplying by 7919 and keeping the low byte gives a spread of byte values that is not
    // well-formed XML.
    for (int i = 0; i < 65536; ++i)
        garbage += char((i * 7919) % 256);
    QTest::newRow("deep, unclosed") << deep << false;
    QTest::newRow("deep, well-formed") << closedDeep << false;
    QTest::newRow("nested a hundred levels") << shallow << true;
    QTest::newRow("binary garbage") << garbage << false;
    // A million nodes of the document: the first element and its attribute, then elements and
    // the line feeds between them.
    QByteArray crowded = "<r a=\"\">";
    for (int i = 0; i < 499999; ++i)
        crowded += "<a/>\n";
    QTest::newRow("a million nodes") << crowded + "</r>" << true;
    QTest::newRow("a million and one nodes") << crowded + "<a/></r>" << false;
    // The limit counts nodes, not bytes: an 8 MiB attribute value in one FILE element still loads.
    QTest::newRow("huge attribute")
            << "<a><FILE tag=\"" + QByteArray(8 * 1024 * 1024, 'T') + "\" size=\"1\"/></a>" << true;
}

void tst_flashimagehandler::deepNestingAndGarbage()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, loads);
    const QString path = writePit(xml);
    wztest::MessageCatcher catcher;
    FlashImageHandler handler(true);
    QCOMPARE(handler.loadPit(path), loads);
    // Only the million-and-one row has a message of its own; every other refused row expects the
    // general load failure text.
    const QString refusal = QTest::currentDataTag() == QLatin1String("a million and one nodes")
            ? "\"Error: The pit XML '" + path +
                    "' has crossed the maximum allowed count of 1000000 elements, attributes and "
                    "texts.\""
            : "\"Failed to load pit XML file file for reading: '" + path + "'\"";
    // Rows that load are not checked for messages here.
    if (!loads)
        QCOMPARE(catcher.messages(), QStringList{refusal});
}

// Loading a table adds a 'PIT' record for PIT.bin itself. Its size is PIT.bin's length, not the
// table's size attribute: "BOOT,0x20,0x30\n" is 15 bytes and "PIT,0x10,0x0\n" is 13, so the size
// is 28 while the table says 0x10. Its offset is 0x1E000 although the table gives 0.
void tst_flashimagehandler::pitRecord()
{
    const QByteArray xml = "<a><FILE tag=\"PIT\" size=\"10\" offset=\"0\"/>"
                           "<FILE tag=\"BOOT\" size=\"20\" offset=\"30\"/></a>";
    const QString path = writePit(xml);
    // Makes "pit.xml" resolve to the file writePit made, so the record can be shown to keep the
    // relative source path as it was given.
    QDir::setCurrent(inputs.path());
    FlashImageHandler handler(true);
    QVERIFY(handler.loadPit("pit.xml"));
    const auto images = handler.getImages();
    QCOMPARE(images.keys(), QStringList{"PIT"});
    const ImageRecord *record = images.value("PIT");
    QCOMPARE(record->getSourcePath(), QString("pit.xml"));
    QCOMPARE(record->getWorkPath(), workFiles() + "/PIT.bin");
    QCOMPARE(record->size, quint32(QFileInfo(workFiles() + "/PIT.bin").size()));
    QCOMPARE(record->size, quint32(strlen("BOOT,0x20,0x30\nPIT,0x10,0x0\n")));
    QCOMPARE(record->offset, 0x1E000);
    QVERIFY(handler.pitTags().contains("PIT"));

    // A missing file and an empty path both fail with the same message.
    QVERIFY(!QFileInfo::exists("nothing.xml"));
    wztest::MessageCatcher catcher;
    FlashImageHandler missing(true);
    QVERIFY(!missing.loadPit("nothing.xml"));
    FlashImageHandler emptyPath(true);
    QVERIFY(!emptyPath.loadPit(QString()));
    QCOMPARE(catcher.messages(),
             QStringList({"\"Failed to open the pit XML\"", "\"Failed to open the pit XML\""}));
}

// With a plain file where workFiles should be, the handler still reports the folder's path and
// parsing still fills pitTags; only the PIT.bin write fails, and the plain file keeps its bytes.
void tst_flashimagehandler::workFilesIsAPlainFile()
{
    QFile plain(workFiles());
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write("keep");
    plain.close();
    const QString path = writePit("<a><FILE tag=\"A\"/></a>");
    wztest::MessageCatcher catcher;
    FlashImageHandler handler(true);
    QCOMPARE(handler.workFilesFolder(), workFiles());
    QVERIFY(!handler.loadPit(path));
    QCOMPARE(catcher.messages(), QStringList{"\"Unable to create PIT bin file\""});
    QCOMPARE(handler.pitTags().keys(), QStringList{"A"});
    QCOMPARE(wztest::readFile(workFiles()), QByteArray("keep"));
}

// The folder is made when the handler is constructed, and its path is kept: after the folder is
// removed, workFilesFolder() returns the same path without making the folder again.
void tst_flashimagehandler::workFilesFolderIsRemembered()
{
    FlashImageHandler handler(true);
    QCOMPARE(handler.workFilesFolder(), workFiles());
    QVERIFY(QFileInfo(workFiles()).isDir());
    QVERIFY(QDir(workFiles()).removeRecursively());
    QCOMPARE(handler.workFilesFolder(), workFiles());
    QVERIFY(!QFileInfo::exists(workFiles()));
}

void tst_flashimagehandler::failedPitBinWrite_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("PIT.bin is a folder") << "folder";
    QTest::newRow("short write") << "file size limit";
}

// A table that cannot be written whole leaves no PIT.bin at all, neither a partial one nor the
// one of an earlier run, and no temporary file.
void tst_flashimagehandler::failedPitBinWrite()
{
    QFETCH(QString, how);
    {
        // Leaves a PIT.bin from a successful load. In the file-size row it must be gone
        // afterwards; in the folder row the test replaces it with a folder.
        FlashImageHandler earlier(true);
        QVERIFY(earlier.loadPit(writePit("<a><FILE tag=\"OLD\"/></a>")));
    }
    // A hundred entries make a 1490-byte PIT.bin: ten 14-byte lines for T0 to T9 and ninety
    // 15-byte lines for T10 to T99. That is well past the 512-byte limit, so the write is cut
    // short.
    QByteArray xml = "<a>";
    for (int i = 0; i < 100; ++i)
        xml += "<FILE tag=\"T" + QByteArray::number(i) + "\" size=\"0x1000\"/>";
    const QString path = writePit(xml + "</a>");
    QStringList left;
    rlimit saved = {};
    if (how == "folder") {
        // A folder named PIT.bin, with a folder inside it, blocks the file's name; that folder is
        // then the only entry left.
        QVERIFY(QFile::remove(workFiles() + "/PIT.bin"));
        QVERIFY(QDir().mkpath(workFiles() + "/PIT.bin/inside"));
        left = QStringList{"PIT.bin"};
    } else {
        // Writes past 512 bytes fail as they would on a full disk.
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        small.rlim_cur = 512;
        // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; with the
        // signal ignored, the write returns an error instead.
        std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    wztest::MessageCatcher catcher;
    FlashImageHandler handler(true);
    const bool loaded = handler.loadPit(path);
    // The limit is restored before any check, because a failing QVERIFY or QCOMPARE returns from
    // the test at once and would leave later tests unable to write more than 512 bytes.
    if (how != "folder")
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    QVERIFY(!loaded);
    QCOMPARE(catcher.messages(), QStringList{"\"Unable to create PIT bin file\""});
    QVERIFY(!handler.getImages().contains("PIT"));
    // Hidden makes dot-names show up, so no temporary file can escape the comparison.
    QCOMPARE(QDir(workFiles()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             left);
}

// An image fits when its size is at most the partition size: 256 bytes fit 0x100 and 257 do not,
// and a size-0 partition takes only an empty image. A size that parseHex cannot read, or a
// negative one, gets a message of its own even for an empty image, so such a partition is told
// apart from a real size 0.
void tst_flashimagehandler::imageSizeLimit_data()
{
    QTest::addColumn<QString>("partitionSize");
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<QString>("refusal"); // empty when the image is listed
    const QString crossed = "Error: The image size for '%1' has crossed the maximum allowed size.";
    QTest::newRow("exactly the partition") << "0x100" << 256 << QString();
    QTest::newRow("one byte more") << "0x100" << 257 << crossed;
    QTest::newRow("size 0, empty image") << "0" << 0 << QString();
    QTest::newRow("size 0, one byte") << "0" << 1 << crossed;
    QTest::newRow("largest size") << "0x7FFFFFFF" << 5000 << QString();
    // Numbers that read as 0 (or, compared unsigned, as a size without limit) take no image.
    QTest::newRow("unreadable size, empty image")
            << "zz" << 0 << "Error: partition 'BOOT' has an unreadable size 'zz' in the pit XML.";
    QTest::newRow("size -1") << "-1" << 5000
                             << "Error: partition 'BOOT' has a negative size '-1' in the pit XML.";
}

void tst_flashimagehandler::imageSizeLimit()
{
    QFETCH(QString, partitionSize);
    QFETCH(int, imageSize);
    QFETCH(QString, refusal);
    // An empty refusal means the image is expected to be listed and copied.
    const bool listed = refusal.isEmpty();
    const QString pit = writePit("<a><FILE tag=\"BOOT\" size=\"" + partitionSize.toUtf8() +
                                 "\" offset=\"0x20000\"/></a>");
    const QString image = writeImage("boot.bin", imageSize);
    FlashImageHandler handler(true);
    QVERIFY(handler.loadPit(pit));
    QStringList tags{"BOOT"};
    QStringList files{image};
    wztest::MessageCatcher catcher;
    QCOMPARE(handler.addImages(tags, files), listed);
    QCOMPARE(handler.getImages().contains("BOOT"), listed);
    QCOMPARE(QFileInfo::exists(workFiles() + "/BOOT"), listed);
    if (listed) {
        QCOMPARE(catcher.messages(), QStringList());
        QCOMPARE(handler.getImages().value("BOOT")->size, quint32(imageSize));
    } else {
        QCOMPARE(catcher.messages(), QStringList{"\"" + refusal.arg(image) + "\""});
    }
}

// The file's length, set by resize, is 4 GiB plus 16 bytes. Cut to 32 bits it would be 16 and pass
// the 0xFFFFFFFF limit, so the expected refusal requires the full length to be compared.
void tst_flashimagehandler::imageOfFourGibibytes()
{
    const QString path = inputs.path() + "/huge.bin";
    QFile huge(path);
    QVERIFY(huge.open(QIODevice::WriteOnly));
    if (!huge.resize(qint64(4) * 1024 * 1024 * 1024 + 16))
        QSKIP("the file system cannot hold a sparse 4 GiB file");
    huge.close();
    FlashImageHandler handler(true);
    QVERIFY(handler.loadPit(writePit("<a><FILE tag=\"BIG\" size=\"0x7FFFFFFF\"/></a>")));
    wztest::MessageCatcher catcher;
    QVERIFY(!handler.addImage("BIG", path, 0xFFFFFFFFu, 0));
    QCOMPARE(catcher.messages(),
             QStringList{"\"Error: The image size for '" + path +
                         "' has crossed the maximum allowed size.\""});
    QVERIFY(!QFileInfo::exists(workFiles() + "/BIG"));
    // Removed at once, because inputs lasts for the whole run.
    QFile::remove(path);
}

// The copy in workFiles is named by the tag whatever the source is called, while the record keeps
// the source path exactly as given, here relative to the current folder set below.
void tst_flashimagehandler::copyIsNamedByTagAndReplaced()
{
    FlashImageHandler handler(true);
    QVERIFY(handler.loadPit(writePit("<a><FILE tag=\"BOOT\" size=\"0x1000\" offset=\"0x40\"/>"
                                     "<FILE tag=\"APP\" size=\"0x1000\"/></a>")));
    const QString first = writeImage("first.img", 100);
    QDir::setCurrent(inputs.path());
    QVERIFY(handler.addImage("BOOT", "first.img", 0x1000, 0x40));
    const ImageRecord *record = handler.getImages().value("BOOT");
    QCOMPARE(record->getSourcePath(), QString("first.img"));
    QCOMPARE(record->getWorkPath(), workFiles() + "/BOOT");
    QCOMPARE(record->offset, 0x40);
    QCOMPARE(wztest::readFile(workFiles() + "/BOOT"), wztest::readFile(first));

    // A later add (here refused as a repeated tag) still replaces the copy, as the copy comes
    // before the listing.
    const QString second = writeImage("second.img", 10);
    wztest::MessageCatcher catcher;
    QVERIFY(!handler.addImage("BOOT", second, 0x1000, 0x40));
    QCOMPARE(catcher.messages(), QStringList{"\"Multiple images given with same tag name, BOOT\""});
    QCOMPARE(wztest::readFile(workFiles() + "/BOOT"), wztest::readFile(second));
    // The record still names first.img: only the copy was replaced, not the listing.
    QCOMPARE(handler.getImages().value("BOOT")->getSourcePath(), QString("first.img"));
}

// The rows cover an empty file, a read-only one that the second round must still replace, and one
// spanning more than a copy block with the executable bit set.
void tst_flashimagehandler::copyKeepsBytesAndPermissions_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("permissions");
    QTest::newRow("empty") << 0 << 0644;
    QTest::newRow("one byte, read-only") << 1 << 0444;
    QTest::newRow("larger than a copy block, executable") << 3 * 1024 * 1024 + 7 << 0755;
}

void tst_flashimagehandler::copyKeepsBytesAndPermissions()
{
    QFETCH(int, size);
    QFETCH(int, permissions);
    const QString image = writeImage("img.bin", size);
    // Qt keeps the owner's bits twice, as owner and as user.
    const int owner = permissions >> 6 & 7;
    QVERIFY(QFile::setPermissions(image,
                                  QFileDevice::Permissions(owner << 12 | owner << 8 |
                                                           (permissions >> 3 & 7) << 4 |
                                                           (permissions & 7))));
    // The mode is read back rather than built, so the copy is compared with what the file system
    // actually stored.
    const QFileDevice::Permissions sourceMode = QFileInfo(image).permissions();
    FlashImageHandler handler(true);
    // A size of -1 would make addImage refuse the image, but copyToWorkFiles is called directly
    // and takes only the tag and the source.
    QVERIFY(handler.loadPit(writePit("<a><FILE tag=\"BOOT\" size=\"-1\"/></a>")));
    wztest::MessageCatcher catcher;
    // Twice: the second copy replaces the first, also when that one is read-only.
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(handler.copyToWorkFiles("BOOT", image), workFiles() + "/BOOT");
        QCOMPARE(wztest::readFile(workFiles() + "/BOOT"), wztest::readFile(image));
        QCOMPARE(QFileInfo(workFiles() + "/BOOT").permissions(), sourceMode);
    }
    QCOMPARE(catcher.messages(), QStringList());
    // Only the copy and PIT.bin remain after two rounds, so no temporary or backup file survives a
    // replacement.
    QCOMPARE(QDir(workFiles()).entryList(QDir::Files), (QStringList{"BOOT", "PIT.bin"}));
}

// A folder given as the image is refused as not a regular file, and no record for it is added.
void tst_flashimagehandler::folderAsImage()
{
    const QString image = inputs.path() + "/image";
    QVERIFY(QDir().mkpath(image));
    FlashImageHandler handler(true);
    QVERIFY(handler.loadPit(writePit("<a><FILE tag=\"BOOT\" size=\"0x7FFFFFFF\"/></a>")));
    wztest::MessageCatcher catcher;
    QVERIFY(!handler.addImage("BOOT", image, 0xFFFFFFFFu, 0));
    QCOMPARE(catcher.messages(),
             QStringList{"\"Error: The image '" + image + "' is not a regular file.\""});
    // Nothing half-made is left behind.
    QCOMPARE(QDir(workFiles()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"PIT.bin"});
    QVERIFY(!handler.getImages().contains("BOOT"));
}

// Tags that cannot name a copy: ones that leave workFiles by / or \, ones that name the folder
// itself or its parent, the empty tag, and the names of other files the folder holds.
void tst_flashimagehandler::unsafeCopyNames_data()
{
    QTest::addColumn<QString>("tag");
    QTest::newRow("slash") << "../escape";
    QTest::newRow("backslash") << "..\\escape";
    QTest::newRow("two dots") << "..";
    QTest::newRow("one dot") << ".";
    QTest::newRow("empty") << "";
    QTest::newRow("PIT.bin") << "PIT.bin";
    QTest::newRow("vendoriD.txt") << "vendoriD.txt";
    QTest::newRow("the J-Link command file") << QString(FlashImageHandler::jlinkCommandFile);
}

// The table lists the unsafe tag, so the refusal comes from the copy name and not from a missing
// entry, which would give only a warning.
void tst_flashimagehandler::unsafeCopyNames()
{
    QFETCH(QString, tag);
    const QString image = writeImage("img.bin", 8);
    const QString pit =
            writePit("<a><FILE tag=\"" + tag.toUtf8() + "\" size=\"0x100\"/><FILE tag=\"X\"/></a>");
    FlashImageHandler handler(true);
    QVERIFY(handler.loadPit(pit));
    const QByteArray pitBin = wztest::readFile(workFiles() + "/PIT.bin");
    // The application folder's listing is taken before the add, so any file written beside
    // workFiles would show up as a difference.
    const QStringList before = QDir(QCoreApplication::applicationDirPath()).entryList();
    wztest::MessageCatcher catcher;
    QVERIFY(!handler.addImage(tag, image, 0x100, 0));
    QCOMPARE(catcher.messages(),
             QStringList{"\"Failed to copy image '" + image + "' to WorkFiles folder.\""});
    QCOMPARE(QDir(QCoreApplication::applicationDirPath()).entryList(), before);
    QCOMPARE(QDir(workFiles()).entryList(QDir::Files), QStringList{"PIT.bin"});
    // In the PIT.bin row, the table's own file must keep its bytes.
    QCOMPARE(wztest::readFile(workFiles() + "/PIT.bin"), pitBin);
    QVERIFY(!QFileInfo::exists(inputs.path() + "/escape"));
}

// The name kept free in workFiles is the one the shipped J-Link script writes its commands to.
void tst_flashimagehandler::commandFileAsTheScriptNamesIt()
{
    // The exact line with its line feeds must appear, so the file name is pinned to the script's
    // assignment and not to some other mention of it.
    const QByteArray script =
            wztest::readFile(QStringLiteral(WZ_SOURCE_DIR) + "/scripts/jlinkFlash.py");
    QVERIFY(!script.isEmpty());
    QVERIFY(script.contains("\nCOMMAND_FILE = \"" +
                            QByteArray(FlashImageHandler::jlinkCommandFile) + "\"\n"));
}

// After clearImages drops BOOT from the list, its copy is still in workFiles and is given back as
// a source. Adding it must fail without truncating the file it would copy onto.
void tst_flashimagehandler::copyOfItselfIsRefused()
{
    FlashImageHandler handler(true);
    QVERIFY(handler.loadPit(writePit("<a><FILE tag=\"BOOT\" size=\"0x100\"/></a>")));
    QVERIFY(handler.addImage("BOOT", writeImage("boot.bin", 16), 0x100, 0));
    const QString copy = workFiles() + "/BOOT";
    const QByteArray content = wztest::readFile(copy);
    handler.clearImages();
    wztest::MessageCatcher catcher;
    QVERIFY(!handler.addImage("BOOT", copy, 0x100, 0));
    QCOMPARE(catcher.messages(),
             QStringList{"\"Failed to copy image '" + copy + "' to WorkFiles folder.\""});
    QCOMPARE(wztest::readFile(copy), content);
}

// Each row names a source inside workFiles. It is either another tag's copy, the table's PIT.bin,
// a vendoriD.txt or nested file written by the test, or a link placed in inputs that points at
// APP's copy.
void tst_flashimagehandler::sourceInsideWorkFiles_data()
{
    QTest::addColumn<QString>("source"); // below workFiles, or "link:" and a name below it
    QTest::newRow("another tag's copy") << "APP";
    QTest::newRow("PIT.bin") << "PIT.bin";
    QTest::newRow("vendoriD.txt") << "vendoriD.txt";
    QTest::newRow("a file in a folder there") << "old/APP";
    QTest::newRow("a link to another tag's copy") << "link:APP";
}

// The folder's files are rewritten while a run is staged: the J-Link road flashes the source
// itself, so it would write what staging has just put there instead of the file that was checked.
void tst_flashimagehandler::sourceInsideWorkFiles()
{
    QFETCH(QString, source);
    FlashImageHandler handler(true);
    QVERIFY(handler.loadPit(writePit("<a><FILE tag=\"BOOT\" size=\"0x100\"/>"
                                     "<FILE tag=\"APP\" size=\"0x100\"/></a>")));
    QVERIFY(handler.addImage("APP", writeImage("app.bin", 16), 0x100, 0));
    QVERIFY(wztest::writeFile(workFiles() + "/vendoriD.txt", "0x575A18\n"));
    QVERIFY(wztest::writeFile(workFiles() + "/old/APP", "older"));
    QString path = workFiles() + "/" + source;
    if (source.startsWith("link:")) {
        path = inputs.path() + "/link.bin";
        QFile::remove(path);
        // The link lies outside workFiles, so refusing it needs the link's target and not just the
        // path as given.
        QVERIFY(QFile::link(workFiles() + "/" + source.mid(5), path));
    }
    const QByteArray content = wztest::readFile(path);
    wztest::MessageCatcher catcher;
    QVERIFY(!handler.addImage("BOOT", path, 0x100, 0));
    QCOMPARE(catcher.messages(),
             QStringList{"\"Failed to copy image '" + path + "' to WorkFiles folder.\""});
    QVERIFY(!QFileInfo::exists(workFiles() + "/BOOT"));
    QCOMPARE(wztest::readFile(path), content);
    // The source is untouched, and the list still holds only APP and the table's PIT record.
    QCOMPARE(handler.getImages().keys(), QStringList({"APP", "PIT"}));
}

// Rows with an empty firstShown get separate copies; the others clash. Names match after trailing
// dots and blanks are dropped and case is ignored: "Boot. ." becomes "Boot", equal to "bOOT".
// Inner or leading blanks and dots still count, so "BO OT" and "BO.OT" differ.
void tst_flashimagehandler::tagsNamingOneCopy_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("firstShown"); // the tag the message names first
    QTest::newRow("case") << "BOOT"
                          << "boot"
                          << "BOOT";
    QTest::newRow("trailing dot") << "BOOT"
                                  << "BOOT."
                                  << "BOOT";
    QTest::newRow("trailing blank") << "BOOT"
                                    << "BOOT "
                                    << "BOOT";
    QTest::newRow("dots and blanks, mixed case") << "Boot. ."
                                                 << "bOOT"
                                                 << "Boot. .";
    // With both tags equal, no first image is added. "pit.bin" clashes with PIT.bin, the copy of
    // the table, so the message names that record's tag, PIT.
    QTest::newRow("the copy of PIT.bin") << "pit.bin"
                                         << "pit.bin"
                                         << "PIT";
    QTest::newRow("inner blank and dot differ") << "BO OT"
                                                << "BO.OT"
                                                << "";
    QTest::newRow("leading blank differs") << "BOOT"
                                           << " BOOT"
                                           << "";
    // Each character is upper-cased on its own, as NTFS does: "ß" stays "ß", it is not "SS".
    QTest::newRow("sharp s and SS differ") << "STRASSE" << QString::fromUtf8("STRAßE") << "";
    QTest::newRow("sharp s in both cases")
            << QString::fromUtf8("STRAßE") << QString::fromUtf8("straße")
            << QString::fromUtf8("STRAßE");
}

// Copy names are compared as Windows compares file names, on every platform.
void tst_flashimagehandler::tagsNamingOneCopy()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, firstShown);
    FlashImageHandler handler(true);
    QVERIFY(handler.loadPit(writePit("<a/>")));
    const QString firstImage = writeImage("first.bin", 16);
    // Equal tags skip the first add, so the second add is the only one made.
    if (first != second)
        QVERIFY(handler.addImage(first, firstImage, 0x100, 0));
    // Read before the second add, so the check below can show that a refused tag leaves the first
    // copy's bytes alone.
    const QByteArray firstCopy = wztest::readFile(workFiles() + "/" + first);
    wztest::MessageCatcher catcher;
    // The second image sits at 0x1000, clear of the first one's [0, 0x100), so only the names
    // decide.
    const bool added = handler.addImage(second, writeImage("second.bin", 8), 0x100, 0x1000);
    if (firstShown.isEmpty()) {
        QVERIFY(added);
        QCOMPARE(catcher.messages(), QStringList());
        return;
    }
    QVERIFY(!added);
    QCOMPARE(catcher.messages(),
             QStringList{"\"Error: the tags '" + firstShown + "' and '" + second +
                         "' differ only in case or in trailing dots or blanks, so their images "
                         "would share one copy in the WorkFiles folder.\""});
    QVERIFY(!handler.getImages().contains(second));
    QCOMPARE(wztest::readFile(workFiles() + "/" + first), firstCopy);
    QVERIFY(!QFileInfo::exists(workFiles() + "/" + second));
}

// The second argument of isPlainCopyName selects the Windows rules. There, device names such as
// CON, PRN, AUX, NUL, COM1 and lpt9 are refused in any case and with any extension, even with
// blanks before it, and PIT.bin and vendoriD.txt are matched case-blind. Elsewhere only ".." among
// these rows is refused.
void tst_flashimagehandler::windowsCopyNames_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("plainOnWindows");
    QTest::addColumn<bool>("plainElsewhere");
    QTest::newRow("ordinary") << "BOOT" << true << true;
    QTest::newRow("CON") << "CON" << false << true;
    QTest::newRow("con, lower case") << "con" << false << true;
    QTest::newRow("Prn with extension") << "Prn.bin" << false << true;
    QTest::newRow("AUX with two extensions") << "aux.tar.gz" << false << true;
    QTest::newRow("NUL, blank before the extension") << "NUL .txt" << false << true;
    QTest::newRow("COM1") << "COM1" << false << true;
    QTest::newRow("com9.img") << "com9.img" << false << true;
    QTest::newRow("LPT1") << "LPT1" << false << true;
    QTest::newRow("lpt9") << "lpt9" << false << true;
    // COM0 and LPT10 fall outside the device numbers, and CONFIG, XCON and boot.con merely contain
    // a device name, so all of them are plain file names.
    QTest::newRow("COM0 is a file") << "COM0" << true << true;
    QTest::newRow("LPT10 is a file") << "LPT10" << true << true;
    QTest::newRow("CONFIG is a file") << "CONFIG" << true << true;
    QTest::newRow("prefix before CON") << "XCON" << true << true;
    QTest::newRow("extension named CON") << "boot.con" << true << true;
    QTest::newRow("two dots") << ".." << false << false;
    QTest::newRow("pit.bin by case") << "pit.bin" << false << true;
    QTest::newRow("VENDORID.TXT by case") << "VENDORID.TXT" << false << true;
}

void tst_flashimagehandler::windowsCopyNames()
{
    QFETCH(QString, tag);
    QFETCH(bool, plainOnWindows);
    QFETCH(bool, plainElsewhere);
    QCOMPARE(FlashImageHandler::isPlainCopyName(tag, true), plainOnWindows);
    QCOMPARE(FlashImageHandler::isPlainCopyName(tag, false), plainElsewhere);
}

// expectedSize is the size the caller checked, and -1 asks for no size check. The 3000-byte source
// checked as 2999 has grown since the check, and checked as 3001 it has shrunk. The last row
// copies an empty file that was expected to hold 1 byte.
void tst_flashimagehandler::copyOfAChangedSource_data()
{
    QTest::addColumn<int>("expectedSize");
    QTest::addColumn<bool>("copied");
    QTest::newRow("as checked") << 3000 << true;
    QTest::newRow("as the source is now") << -1 << true;
    QTest::newRow("grew after the check") << 2999 << false;
    QTest::newRow("shrank after the check") << 3001 << false;
    QTest::newRow("emptied after the check") << 1 << false;
}

// The copy holds exactly the bytes that were checked, or nothing at all.
void tst_flashimagehandler::copyOfAChangedSource()
{
    QFETCH(int, expectedSize);
    QFETCH(bool, copied);
    const QString image = writeImage("img.bin", expectedSize == 1 ? 0 : 3000);
    const QString copy = inputs.path() + "/copy";
    QFile::remove(copy);
    // A refused copy must leave nothing at the destination, not even a partial file.
    QCOMPARE(copyFileContents(image, copy, expectedSize), copied);
    QCOMPARE(QFileInfo::exists(copy), copied);
    if (copied)
        QCOMPARE(wztest::readFile(copy), wztest::readFile(image));
}

namespace {

// What the copy's pause does to the source, between copying its bytes and looking at it again.
enum class SourceChange { None, SameSizeOtherBytes, Touched, Grown };
// Global so that changeSource, which receives only the source path, knows which change the current
// row asks for.
SourceChange sourceChange = SourceChange::None;

// A modification time far from now, so that any write moves it, whatever the clock's step.
bool setOldTime(const QString &path, time_t seconds)
{
    // utime sets the access and modification times to the same second count.
    const struct utimbuf times = {seconds, seconds};
    return ::utime(QFile::encodeName(path).constData(), &times) == 0;
}

void changeSource(const QString &source)
{
    QFile file(source);
    switch (sourceChange) {
    case SourceChange::None:
        break;
    case SourceChange::SameSizeOtherBytes:
        // ReadWrite does not truncate, so "X" overwrites the first byte, an 'a' from writeImage,
        // and the size stays 3000, while the write moves the modification time off the old one.
        if (file.open(QIODevice::ReadWrite))
            file.write("X");
        break;
    case SourceChange::Touched:
        // One second after the time the test set, so bytes and size stay the same and only the
        // time differs.
        setOldTime(source, 1000000000 + 1);
        break;
    case SourceChange::Grown:
        // Appends one byte, making the source 3001 bytes.
        if (file.open(QIODevice::Append))
            file.write("X");
        break;
    }
}

} // namespace

void tst_flashimagehandler::sourceChangedDuringTheCopy_data()
{
    // Stored as int because the enum is not declared as a metatype that a QtTest column could
    // hold.
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("copied");
    QTest::newRow("left alone") << int(SourceChange::None) << true;
    QTest::newRow("same size, other bytes") << int(SourceChange::SameSizeOtherBytes) << false;
    QTest::newRow("same bytes, other time") << int(SourceChange::Touched) << false;
    QTest::newRow("grown") << int(SourceChange::Grown) << false;
}

// A source written to while it is copied is refused, also when its size stays the same, and the
// half-made copy is removed.
void tst_flashimagehandler::sourceChangedDuringTheCopy()
{
    QFETCH(int, change);
    QFETCH(bool, copied);
    const QString image = writeImage("img.bin", 3000);
    QVERIFY(setOldTime(image, 1000000000));
    const QByteArray original = wztest::readFile(image);
    const QString copy = inputs.path() + "/copy";
    QFile::remove(copy);
    sourceChange = SourceChange(change);
    copyFileContentsPause = changeSource;
    const bool result = copyFileContents(image, copy, 3000);
    // The hook is cleared before any check, because a failing QCOMPARE returns at once and would
    // leave it set for later copies.
    copyFileContentsPause = nullptr;
    QCOMPARE(result, copied);
    QCOMPARE(QFileInfo::exists(copy), copied);
    if (copied)
        QCOMPARE(wztest::readFile(copy), original);
}

// Image ranges are half-open [offset, offset + size) in unsigned 32-bit space and may end exactly
// at 0x100000000. Offset 1 with size 0xFFFFFFFF ends there and passes, while offset 2 ends at
// 0x100000001 and is refused. A negative int offset is read as unsigned: -1 is 0xFFFFFFFF, so one
// byte fits there and two do not.
void tst_flashimagehandler::layoutEnds_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<uint>("size");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("all but the last byte") << 0 << 0xFFFFFFFFu << QString();
    QTest::newRow("ends at 4 GiB") << 1 << 0xFFFFFFFFu << QString();
    QTest::newRow("one byte past 4 GiB")
            << 2 << 0xFFFFFFFFu
            << "Error: the image for 'A' [0x2, 0x100000001) runs past the end of the 32-bit "
               "flash address space.";
    // int(0x80000000) is negative as an int but reads as 0x80000000 unsigned, and adding
    // 0x80000000 ends exactly at 4 GiB.
    QTest::newRow("negative offset is high") << int(0x80000000) << 0x80000000u << QString();
    QTest::newRow("last byte") << -1 << 1u << QString();
    QTest::newRow("last byte and one more")
            << -1 << 2u
            << "Error: the image for 'A' [0xFFFFFFFF, 0x100000001) runs past the end of the "
               "32-bit flash address space.";
    QTest::newRow("empty at the top") << -1 << 0u << QString();
}

// The ranges are unsigned 32-bit and end at 4 GiB; PIT.bin of an empty table is empty and
// overlaps nothing.
void tst_flashimagehandler::layoutEnds()
{
    QFETCH(int, offset);
    QFETCH(uint, size);
    QFETCH(QString, refusal);
    FlashImageHandler handler(true);
    QVERIFY(handler.loadPit(writePit("<a/>")));
    // addImageRecord lists a record directly, so a.bin and work/A need not exist; only the layout
    // is checked.
    QVERIFY(handler.addImageRecord("A", "a.bin", "work/A", size, offset));
    wztest::MessageCatcher catcher;
    QCOMPARE(handler.checkLayout(), refusal.isEmpty());
    QCOMPARE(catcher.messages(),
             refusal.isEmpty() ? QStringList() : QStringList{"\"" + refusal + "\""});
}

// Each row lists partitions, the images given at once, the caught message and the copies left.
// D=4077 is 0xFED bytes, so D's image [0x50000, 0x50FED) reaches KEEP at 0x50800 and is refused
// even though KEEP gets no image. D=2048 is 0x800 bytes and ends exactly where KEEP starts.
void tst_flashimagehandler::layoutBeforeTheCopies_data()
{
    QTest::addColumn<QByteArray>("partitions"); // FILE elements of the table
    QTest::addColumn<QStringList>("pairs"); // TAG=n for an image of n bytes, TAG=none for none
    QTest::addColumn<QString>("refusal"); // @DIR@ for the folder of the images
    QTest::addColumn<QStringList>("copies"); // in workFiles afterwards, PIT.bin aside

    const QByteArray dAndKeep = "<FILE tag=\"D\" size=\"0x4000\" offset=\"0x50000\"/>"
                                "<FILE tag=\"KEEP\" size=\"0x1000\" offset=\"0x50800\"/>";
    QTest::newRow("into a partition without an image")
            << dAndKeep << QStringList{"D=4077"}
            << "Error: the image for 'D' [0x50000, 0x50FED) overlaps the partition 'KEEP' "
               "[0x50800, 0x51800) in flash."
            << QStringList();
    QTest::newRow("up to a partition without an image")
            << dAndKeep << QStringList{"D=2048"} << QString() << QStringList{"D"};
    // PIT.bin here is "A,0x2000,0x1D000\n", 17 bytes, so from 0x1E000 it ends at 0x1E011, inside
    // A's partition [0x1D000, 0x1F000). A's 16-byte image ends at 0x1D010, so the partition and
    // not the image is what PIT.bin is checked against.
    QTest::newRow("PIT.bin inside the partition of a smaller image")
            << QByteArray("<FILE tag=\"A\" size=\"0x2000\" offset=\"0x1D000\"/>")
            << QStringList{"A=16"}
            << "Error: the image for 'PIT' [0x1E000, 0x1E011) overlaps the partition 'A' "
               "[0x1D000, 0x1F000) in flash."
            << QStringList();
    // The first image fits; the second reaches into the first's partition: neither is copied.
    QTest::newRow("second image into the first's partition")
            << QByteArray("<FILE tag=\"A\" size=\"0x100\" offset=\"0x20000\"/>"
                          "<FILE tag=\"B\" size=\"0x100\" offset=\"0x20080\"/>")
            << QStringList({"A=16", "B=256"})
            << "Error: the image for 'B' [0x20080, 0x20180) overlaps the partition 'A' "
               "[0x20000, 0x20100) in flash."
            << QStringList();
    // An image refused by its own checks ends the layout there: what comes before it is
    // checked, and copied, as the image list always did.
    QTest::newRow("refused image first")
            << QByteArray("<FILE tag=\"A\" size=\"0x100\" offset=\"0x20000\"/>"
                          "<FILE tag=\"B\" size=\"0x100\" offset=\"0x30000\"/>"
                          "<FILE tag=\"C\" size=\"0x100\" offset=\"0x20080\"/>")
            << QStringList({"A=16", "B=none", "C=16"}) << "Error: Cannot find image '@DIR@/B.none'."
            << QStringList{"A"};
    // A PIT pair repeats the record the table already made. Not even A is copied, so the
    // repetition is found before any copy is made.
    QTest::newRow("a PIT pair repeats PIT.bin")
            << QByteArray("<FILE tag=\"A\" size=\"0x100\" offset=\"0x20000\"/>"
                          "<FILE tag=\"PIT\" size=\"0x100\" offset=\"0x1E000\"/>")
            << QStringList({"A=16", "PIT=16"}) << "Multiple images given with same tag name, PIT"
            << QStringList();
}

// The layout of the images given at once is checked before the first one is copied.
void tst_flashimagehandler::layoutBeforeTheCopies()
{
    QFETCH(QByteArray, partitions);
    QFETCH(QStringList, pairs);
    QFETCH(QString, refusal);
    QFETCH(QStringList, copies);
    FlashImageHandler handler(true);
    QVERIFY(handler.loadPit(writePit("<a>" + partitions + "</a>")));
    QStringList tags;
    QStringList files;
    // Each "TAG=n" pair splits into a tag and a size; the image file is named by the tag, and
    // "none" gives a path that is never written.
    for (const QString &pair : pairs) {
        tags << pair.section('=', 0, 0);
        const QString size = pair.section('=', 1);
        files << (size == "none" ? inputs.path() + "/" + tags.last() + ".none"
                                 : writeImage(tags.last(), size.toInt()));
    }
    wztest::MessageCatcher catcher;
    QCOMPARE(handler.addImages(tags, files), refusal.isEmpty());
    QCOMPARE(catcher.messages(),
             refusal.isEmpty()
                     ? QStringList()
                     : QStringList{"\"" + QString(refusal).replace("@DIR@", inputs.path()) + "\""});
    // copies is sorted by name like the listing; replaceInStrings then changes it in place so that
    // PIT.bin becomes the PIT record's key for the comparison.
    copies << "PIT.bin";
    QCOMPARE(QDir(workFiles()).entryList(QDir::Files, QDir::Name), copies);
    QCOMPARE(handler.getImages().keys(), copies.replaceInStrings("PIT.bin", "PIT"));
}

// In one addImages call, an unknown tag is only warned about and skipped, while the first repeated
// tag makes the call fail. A and B are listed once, the second A is reported, and the second B
// after it brings no message.
void tst_flashimagehandler::repeatedTagAndMissingEntry()
{
    FlashImageHandler handler(true);
    QVERIFY(handler.loadPit(writePit("<a><FILE tag=\"A\" size=\"0x100\" offset=\"0x10\"/>"
                                     "<FILE tag=\"B\" size=\"0x100\" offset=\"0x200\"/></a>")));
    const QString a = writeImage("a.bin", 4);
    const QString b = writeImage("b.bin", 4);
    QStringList tags{"NONE", "A", "B", "A", "B"};
    QStringList files{"x.bin", a, b, a, b};
    wztest::MessageCatcher catcher;
    QVERIFY(!handler.addImages(tags, files));
    QCOMPARE(catcher.messages(),
             QStringList({"\"Warning: Missing pit entry for image 'x.bin'. Ignoring it from "
                          "flashing.\"",
                          "\"Multiple images given with same tag name, A\""}));
    QCOMPARE(handler.getImages().keys(), QStringList({"A", "B", "PIT"}));
    // B keeps the offset the table gave it.
    QCOMPARE(handler.getImages().value("B")->offset, 0x200);

    catcher.clear();
    QStringList onlyUnknown{"X", "Y"};
    QStringList unknownFiles{"x", "y"};
    // A call where every tag is unknown still succeeds with one warning per image, and a call with
    // no images succeeds with nothing to do.
    QVERIFY(handler.addImages(onlyUnknown, unknownFiles));
    QCOMPARE(catcher.messages().size(), 2);
    QStringList none;
    QVERIFY(handler.addImages(none, none));

    catcher.clear();
    QVERIFY(!handler.addImage("A", QString(), 0x100, 0));
    QVERIFY(!handler.addImage("A", inputs.path() + "/missing.bin", 0x100, 0));
    // An empty path and a missing file are refused, each with its own message.
    QCOMPARE(catcher.messages(),
             QStringList({"\"Error: empty Image file path.\"",
                          "\"Error: Cannot find image '" + inputs.path() + "/missing.bin'.\""}));
}

// loadPit decides whether a PIT record exists. With one, clearImages leaves only PIT. Without one,
// the records stay as they are, and with two of them a lower-case warning about the missing
// PIT.bin is caught.
void tst_flashimagehandler::clearImages_data()
{
    QTest::addColumn<bool>("loadPit");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("PIT alone") << true << QStringList() << QStringList{"PIT"} << QStringList();
    QTest::newRow("PIT and three")
            << true << QStringList({"A", "B", "C"}) << QStringList{"PIT"} << QStringList();
    QTest::newRow("one other alone")
            << false << QStringList{"A"} << QStringList{"A"} << QStringList();
    QTest::newRow("two without PIT")
            << false << QStringList({"A", "B"}) << QStringList({"A", "B"})
            << QStringList{"\"warning: missing PIT.bin in the images list.\""};
}

void tst_flashimagehandler::clearImages()
{
    QFETCH(bool, loadPit);
    QFETCH(QStringList, added);
    QFETCH(QStringList, left);
    QFETCH(QStringList, messages);
    FlashImageHandler handler(true);
    if (loadPit)
        QVERIFY(handler.loadPit(writePit("<a/>")));
    // Records are listed directly with paths that name no files, because nothing is copied here.
    for (const QString &tag : added)
        QVERIFY(handler.addImageRecord(tag, "src", "work", 1, 0));
    wztest::MessageCatcher catcher;
    handler.clearImages();
    QCOMPARE(handler.getImages().keys(), left);
    QCOMPARE(catcher.messages(), messages);
}

// A source path holding backslashes and double quotes shows how caught messages are escaped: each
// backslash is doubled and each quote gets a backslash before it, all inside the quotes around the
// whole text.
void tst_flashimagehandler::quotedMessages()
{
    FlashImageHandler handler(true);
    QVERIFY(handler.loadPit(writePit("<a><FILE tag=\"A\" size=\"1\"/></a>")));
    wztest::MessageCatcher catcher;
    QVERIFY(!handler.addImage("A", "C:\\work\\\"x\".bin", 1, 0));
    QCOMPARE(catcher.messages(),
             QStringList{"\"Error: Cannot find image 'C:\\\\work\\\\\\\"x\\\".bin'.\""});
}

// Runs the tests under a QCoreApplication without a GUI, which the applicationDirPath call in
// workFiles() needs.
QTEST_GUILESS_MAIN(tst_flashimagehandler)
#include "tst_flashimagehandler.moc"
