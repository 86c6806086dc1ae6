/*
 * Tests the command line in two ways. Black-box rows run a sandboxed copy of the program with
 * given arguments and an optional opts.txt, then compare the whole of standard error, the exit
 * status and standard output. White-box rows call CmdLineTool's port-list, file-list and
 * option-file parsers directly and compare the lists they fill and the messages they log. Every
 * black-box row goes through addRunRow into the columns made by addRunColumns, and checkRun checks
 * it, so each of those _data functions must add the columns before its rows. File names in the
 * rows are relative to the sandbox that writeFixtures fills for each row.
 */
#include "cmdlinetool.h"
#include "messagecatcher.h"
#include "testsupport.h"

#include <QtTest>

// The command line: its checks and their console lines (black-box, on a copy of the program),
// and the list parsers and the option-file reader of CmdLineTool (directly).
class tst_cmdline : public QObject
{
    Q_OBJECT
private slots:
    // The first four pairs run the program as a child process, and all of them share checkRun.
    void checks_data();
    void checks();
    void optionFile_data();
    void optionFile();
    void pitAndImages_data();
    void pitAndImages();
    // Runs a real UART script and counts the dots written while it runs.
    void uartWaitDots_data();
    void uartWaitDots();

    // The next four pairs call CmdLineTool's parsers in-process, with no child program.
    void portList_data();
    void portList();
    void inputFileList_data();
    void inputFileList();
    void argFileWords_data();
    void argFileWords();
    void argFileRefusals_data();
    void argFileRefusals();

private:
    // Shared by the four black-box pairs. addRunColumns has to run in each _data function before
    // any row is added.
    static void addRunColumns();
    static void checkRun();
};

namespace {

// The expected prefix has two blanks after the colon. checkRun compares standard error byte for
// byte, so the spacing and the final line end must match exactly.
QByteArray parserError(const QByteArray &text)
{
    return "Parser Error:  " + text + "\n";
}

// A line written through the image handler: the message in the debug stream's quoted form.
QByteArray quoted(const QByteArray &text)
{
    // For example, quoted("x") gives "x" in double quotes followed by a line end. Any quote or
    // backslash inside the text must already be escaped by the caller, as the missing-file rows
    // do.
    return "\"" + text + "\"\n";
}

using namespace wztest::consoleLines;

// These runs have no scripts folder and no J-Link software beside them, so a parse that succeeds
// ends at the flashing tool's first check, the same for every row of a method.
const QByteArray afterJLinkParse = "JLink installation not found\n" + failed;
// A UART run stops at the missing scripts directory instead. Both outcomes end with the failure
// line from consoleLines.
const QByteArray afterUartParse = "scripts directory not found\n" + failed;

// The expected refusal lines keep their doubled and trailing blanks as they are, because every
// byte of standard error is compared.
const QByteArray noMethod = parserError("Missing Flash method option [--jlink|--uart] ");
const QByteArray bothMethods = parserError(
        "provide only one flash method. Both '--jlink'  & '--uart' are given in the commandline");
const QByteArray noPort = parserError("Missing comport number in the given options ");
const QByteArray noBaud = parserError("Missing baudrate in the given options ");
const QByteArray noFiles = parserError(
        "Missing input files in given options. use --files \"TAG1=file1,TAG2=file2,TAG3=file3\" "
        "to give the tagname and actual file name as a pair.");
// Also kept as a plain string, because inputFileList compares it with the logged message, which
// lacks the line end that parserError adds.
const char badFilesText[] = "Invalid --files option. use --files "
                            "\"TAG1=file1,TAG2=file2,TAG3=file3\" to give the image files";
const QByteArray badFiles = parserError(badFilesText);
const QByteArray noPit = parserError("Missing pit XML in the commandline '--files' option.");

// The caller passes the word already in quotes, for example strayWord("\"P2\"").
QByteArray strayWord(const QByteArray &word)
{
    return parserError("not an option or an option's value: " + word);
}

QByteArray badBaud(const QByteArray &quotedBaud)
{
    return parserError("baud rate is not a positive whole number in decimal: " + quotedBaud);
}

QByteArray portTwice(const QByteArray &port)
{
    return parserError("com port given twice in --port: " + port);
}

QByteArray missingEntry(const QByteArray &file)
{
    // The warning for a pair whose tag has no PIT entry. The run goes on, so this line sits
    // between pitDone and the method's first check.
    return quoted("Warning: Missing pit entry for image '" + file +
                  "'. Ignoring it from flashing.");
}

// Two partitions: BOOT of 0x100 bytes and APP of 0x1000 bytes. boot.bin, at 16 bytes, fits BOOT,
// and big.bin, at 0x101 bytes, is one byte over.
const QByteArray pitXml("<?xml version=\"1.0\"?>\n"
                        "<PIT>\n"
                        "  <FILE tag=\"BOOT\" size=\"0x100\" offset=\"0x20000\"/>\n"
                        "  <FILE tag=\"APP\" size=\"0x1000\" offset=\"0x30000\"/>\n"
                        "</PIT>\n");

// The files every case may name, relative to the folder the program runs in.
bool writeFixtures(const wztest::Sandbox &sandbox)
{
    // An empty result from writeFile counts as a failure, and the chain stops at the first one.
    // bad.xml holds an unclosed root element so the PIT reader fails on it, and adir exists so
    // that -f can be pointed at a folder.
    return !sandbox.writeFile("pit.xml", pitXml).isEmpty() &&
            !sandbox.writeFile("other.xml", pitXml).isEmpty() &&
            !sandbox.writeFile("bad.xml", "<PIT>").isEmpty() &&
            !sandbox.writeFile("boot.bin", QByteArray(16, '\x5a')).isEmpty() &&
            !sandbox.writeFile("big.bin", QByteArray(0x101, '\x01')).isEmpty() &&
            QDir(sandbox.root()).mkpath("adir");
}

// One black-box case: the arguments, the content of opts.txt (not written when null), the whole of
// standard error, and the exit status.
void addRunRow(const char *name, const QStringList &arguments, const QByteArray &optionFile,
               const QByteArray &expectedErr, int expectedExit = 255)
{
    // The values must follow the column order of addRunColumns. The exit status defaults to 255;
    // only the tab row passes 1.
    QTest::newRow(name) << arguments << optionFile << expectedErr << expectedExit;
}

// A refusal by the program's own checks: its line, then the failure line of main.
void addRefusalRow(const char *name, const QStringList &arguments, const QByteArray &optionFile,
                   const QByteArray &line)
{
    // For example, noPort becomes noPort followed by failed, which is the whole expected standard
    // error of such a row.
    addRunRow(name, arguments, optionFile, line + failed);
}

} // namespace

void tst_cmdline::addRunColumns()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("optionFile"); // written to opts.txt unless null
    QTest::addColumn<QByteArray>("expectedErr");
    QTest::addColumn<int>("expectedExit");
}

void tst_cmdline::checkRun()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, optionFile);
    QFETCH(QByteArray, expectedErr);
    QFETCH(int, expectedExit);
    // A fresh sandbox per row, so an opts.txt written for one row never reaches the next.
    wztest::Sandbox sandbox(false);
    QVERIFY(sandbox.isValid());
    QVERIFY(writeFixtures(sandbox));
    // A null QByteArray means no opts.txt at all, which the missing-file rows rely on. An empty
    // but non-null one, as in the "empty file" row, writes a file of zero bytes.
    if (!optionFile.isNull())
        QVERIFY(!sandbox.writeFile("opts.txt", optionFile).isEmpty());
    const wztest::RunResult result = sandbox.run(arguments);
    // The crash flag is checked first, so a crash is reported as a crash rather than as a mismatch
    // of standard error.
    QCOMPARE(result.crashed, false);
    QCOMPARE(result.err, expectedErr);
    QCOMPARE(result.exitCode, expectedExit);
    // Standard output is one line end in every row checked here, whatever the refusal.
    QCOMPARE(result.out, QByteArray("\n"));
}

void tst_cmdline::checks_data()
{
    addRunColumns();
    // A default-constructed QByteArray is null, so these rows write no opts.txt.
    const QByteArray none;
    // The method is checked first: without --jlink or --uart nothing else matters, even a valid
    // --files.
    addRefusalRow("neither method", {"--files", "PIT=pit.xml"}, none, noMethod);
    addRefusalRow("neither method, baud only", {"--baud", "9600"}, none, noMethod);
    // Both methods together are refused whether the rest is complete or missing, and single-dash
    // spellings count as the same options.
    addRefusalRow("both methods",
                  {"--jlink", "--uart", "--port", "COM3", "--baud", "1", "--files", "PIT=pit.xml"},
                  none, bothMethods);
    addRefusalRow("both methods, all else missing", {"--jlink", "--uart"}, none, bothMethods);
    addRefusalRow("both methods, single dash", {"-jlink", "-uart"}, none, bothMethods);

    // For UART the port is checked before the baud rate, and both before --files. The "uart checks
    // before files" row has a malformed --files, yet it reports the missing port.
    addRefusalRow("uart without port", {"--uart", "--baud", "115200", "--files", "PIT=pit.xml"},
                  none, noPort);
    addRefusalRow("uart without port and baud", {"--uart", "--files", "PIT=pit.xml"}, none, noPort);
    addRefusalRow("uart without baud, default not enough",
                  {"--uart", "--port", "COM3", "--files", "PIT=pit.xml"}, none, noBaud);
    addRefusalRow("uart checks before files", {"--uart", "--files", "PIT"}, none, noPort);

    // The baud rate by the script's own rule, refused before the partition table is read.
    const QStringList uartToCom3{"--uart", "--port", "COM3", "--files", "PIT=pit.xml", "--baud"};
    // Each bad value is paired with the exact quoted form the refusal shows; the empty value shows
    // as two quotes. The list covers letters, zero, signs, exponent and decimal forms, hexadecimal
    // and inner separators.
    const struct
    {
        const char *baud;
        const char *quoted;
    } badBauds[] = {{"abc", "\"abc\""},         {"0", "\"0\""},
                    {"4e9", "\"4e9\""},         {"115200.0", "\"115200.0\""},
                    {"0x1C200", "\"0x1C200\""}, {"", "\"\""},
                    {"-9600", "\"-9600\""},     {"+0", "\"+0\""},
                    {"1_200", "\"1_200\""},     {"96 00", "\"96 00\""}};
    // Each bad baud rate rides on an otherwise complete UART line, so the refusal can only come
    // from the baud check.
    for (const auto &bad : badBauds)
        addRefusalRow(qPrintable(QString("bad baud '%1'").arg(bad.baud)),
                      uartToCom3 + QStringList{bad.baud}, none, badBaud(bad.quoted));
    // These values pass the baud check, so the run reads the PIT and stops at the missing scripts
    // folder. They are a leading blank, a leading plus with a trailing tab, a leading zero, and
    // one entry of non-ASCII characters.
    for (const char *good : {" 115200", "+115200\t", "0115200", "\u0661\u0662"})
        addRunRow(qPrintable(QString("good baud '%1'").arg(good)), uartToCom3 + QStringList{good},
                  none, pitDone + afterUartParse);
    // A J-Link run accepts a baud rate that UART would refuse, because that method never reads it.
    addRunRow("jlink does not read the baud rate",
              {"--jlink", "--baud", "abc", "--files", "PIT=pit.xml"}, none,
              pitDone + afterJLinkParse);
    // Files are checked last. A J-Link run does not check port or baud at all, so it too ends at
    // noFiles.
    addRefusalRow("uart without files", {"--uart", "--port", "COM3", "--baud", "115200"}, none,
                  noFiles);
    addRefusalRow("jlink without files", {"--jlink"}, none, noFiles);
    addRefusalRow("jlink ignores port and baud", {"--jlink", "--port", "COM3", "--baud", "1"}, none,
                  noFiles);
    // These options are accepted, but none of them changes which refusal comes out.
    addRefusalRow("inert options change nothing",
                  {"--jlink", "--verify", "--flash", "--rdump", "--dir", "/tmp"}, none, noFiles);

    // A given --port always yields a name, even an empty one.
    addRefusalRow("port empty value", {"--uart", "--port", "", "--baud", "115200"}, none, noFiles);
    // Each of these passes the port and baud checks and stops only at noFiles. The --baud=115200
    // in the next row shows that the = form works for the baud rate too.
    addRefusalRow("port= with nothing", {"--uart", "--port=", "--baud", "115200"}, none, noFiles);
    addRefusalRow("port comma and blank", {"--uart", "--port", "COM3, COM4", "--baud=115200"}, none,
                  noFiles);
    addRefusalRow("port repeated",
                  {"--uart", "--port", "COM3", "--port", "COM4", "--baud", "115200"}, none,
                  noFiles);
    // Quotes around the whole list are stripped rather than kept in the names, as in the portList
    // row "quotes removed".
    addRefusalRow("port quoted", {"--uart", "--port", "\"COM3,COM4\"", "--baud", "115200"}, none,
                  noFiles);

    // Every word must belong to an option; the first one that does not is named, quoted.
    const QStringList uartTail{"--baud", "115200", "--files", "PIT=pit.xml"};
    // The port option takes only the next word, so P2 is left over and named as a stray word, in
    // quotes.
    addRefusalRow("port list with a blank instead of a comma",
                  QStringList{"--uart", "--port", "P1", "P2"} + uartTail, none,
                  strayWord("\"P2\""));
    addRefusalRow("word before the options",
                  QStringList{"flash", "--uart", "--port", "P1"} + uartTail, none,
                  strayWord("\"flash\""));
    // Only the first stray word is reported, and a quote inside it is escaped in the message, so
    // a"b shows as "a\"b".
    addRefusalRow("first of two words named", {"--jlink", "a\"b", "c", "--files", "PIT=pit.xml"},
                  none, strayWord("\"a\\\"b\""));
    // The stray-word check comes before the method checks: --jlink --uart here reports x, not
    // bothMethods.
    addRefusalRow("word refused before the method checks", {"--jlink", "--uart", "x"}, none,
                  strayWord("\"x\""));
    // A word made of one blank is stray, but an empty word (next row) is ignored and the run goes
    // on to read the PIT.
    addRefusalRow("blank word", {"--jlink", " ", "--files", "PIT=pit.xml"}, none,
                  strayWord("\" \""));
    addRunRow("empty word carries nothing", {"--jlink", "", "--files", "PIT=pit.xml"}, none,
              pitDone + afterJLinkParse);

    // Two scripts on one port would fight over it.
    addRefusalRow("port twice", QStringList{"--uart", "--port", "P,P"} + uartTail, none,
                  portTwice("\"P\""));
    // Names are trimmed before they are compared, so "/dev/ttyS0, /dev/ttyS0" is a repeat. Repeats
    // are also found across separate --port values, and the two empty names from a lone comma
    // clash as well.
    addRefusalRow("port twice, blank after the comma",
                  QStringList{"--uart", "--port", "/dev/ttyS0, /dev/ttyS0"} + uartTail, none,
                  portTwice("\"/dev/ttyS0\""));
    addRefusalRow("port twice over two values",
                  QStringList{"--uart", "--port", "P1,P2", "--port", "P1"} + uartTail, none,
                  portTwice("\"P1\""));
    addRefusalRow("empty port twice", QStringList{"--uart", "--port", ","} + uartTail, none,
                  portTwice("\"\""));
#ifdef Q_OS_WIN
    // Here the comparison ignores case, and the message names the later spelling, com3.
    addRefusalRow("port twice in another case",
                  QStringList{"--uart", "--port", "COM3,com3"} + uartTail, none,
                  portTwice("\"com3\""));
#else
    // Device names are case-sensitive here: two different ports.
    addRunRow("ports differing in case", QStringList{"--uart", "--port", "P,p"} + uartTail, none,
              pitDone + afterUartParse);
#endif
    // The duplicate check belongs to UART only; a J-Link run with P,P goes on to read the PIT.
    addRunRow("jlink does not use the ports",
              {"--jlink", "--port", "P,P", "--files", "PIT=pit.xml"}, none,
              pitDone + afterJLinkParse);

    // Single-dash spellings get the same checks in the same order as double-dash ones, including
    // values joined with =.
    addRefusalRow("single dash, uart without port",
                  {"-uart", "-baud", "115200", "-files", "PIT=pit.xml"}, none, noPort);
    addRefusalRow("single dash, uart without baud",
                  {"-uart", "-port", "COM3", "-files", "PIT=pit.xml"}, none, noBaud);
    addRefusalRow("single dash, values after =", {"-uart", "-port=COM3", "-baud=115200"}, none,
                  noFiles);
    // noPit comes when the list parses cleanly but no pair is tagged exactly PIT.
    addRefusalRow("single dash, no PIT", {"-jlink", "-files", "BOOT=boot.bin"}, none, noPit);

    // Any malformed part refuses the whole --files option with badFiles. This includes an empty
    // value, an empty part between commas, and a malformed later --files.
    addRefusalRow("files: trailing comma", {"--jlink", "--files", "PIT=pit.xml,"}, none, badFiles);
    addRefusalRow("files: no equals sign", {"--jlink", "--files", "PIT"}, none, badFiles);
    addRefusalRow("files: two equals signs", {"--jlink", "--files", "PIT=a=b"}, none, badFiles);
    addRefusalRow("files: empty value", {"--jlink", "--files", ""}, none, badFiles);
    addRefusalRow("files: = with nothing", {"--jlink", "--files="}, none, badFiles);
    addRefusalRow("files: empty part between pairs",
                  {"--jlink", "--files", "PIT=pit.xml,,BOOT=boot.bin"}, none, badFiles);
    addRefusalRow("files: bad second value",
                  {"--jlink", "--files", "PIT=pit.xml", "--files", "BOOT"}, none, badFiles);
    addRefusalRow("files: no PIT", {"--jlink", "--files", "BOOT=boot.bin"}, none, noPit);
    // The PIT tag is matched case-sensitively, and an empty tag is not PIT either. These pairs are
    // well formed, so they give noPit rather than badFiles.
    addRefusalRow("files: lower-case pit", {"--jlink", "--files", "pit=pit.xml"}, none, noPit);
    addRefusalRow("files: empty tag", {"--jlink", "--files", "=pit.xml"}, none, noPit);
}

void tst_cmdline::checks()
{
    checkRun();
}

void tst_cmdline::optionFile_data()
{
    addRunColumns();
    const QByteArray none;
    // The rows below show how these two refusals divide. With -f among the words, -f alone or -f
    // with two other words gives noFileText, while a single word before -f gives notFirst.
    const QByteArray noFileText = parserError("expected a file along with -f option.");
    const QByteArray notFirst = parserError("provide -f option first and the file.");

    addRefusalRow("-f alone", {"-f"}, none, noFileText);
    addRefusalRow("another option besides", {"--uart", "-f", "opts.txt"}, "--jlink", noFileText);
    addRefusalRow("two names", {"-f", "opts.txt", "opts.txt"}, "--jlink", noFileText);
    addRefusalRow("file first", {"opts.txt", "-f"}, "--jlink", notFirst);
    addRefusalRow("-f as a value", {"--port", "-f"}, none, notFirst);
    // The missing-file line goes through the quoted form, so a backslash and a quote in the name
    // come out escaped: sub\o"pts.txt shows as sub\\o\"pts.txt.
    addRefusalRow("missing file", {"-f", "nofile.txt"}, none,
                  "Parser Error:  " + quoted("file nofile.txt doesn't exist."));
    addRefusalRow("missing file, backslash and quote", {"-f", "sub\\o\"pts.txt"}, none,
                  "Parser Error:  " + quoted("file sub\\\\o\\\"pts.txt doesn't exist."));
    // A folder exists but cannot be opened as an option file, so it gets the open failure instead
    // of the missing-file line.
    addRefusalRow("folder", {"-f", "adir"}, none,
                  "Parser Error:  " + quoted("Failed to open option file adir"));

    // From here on, opts.txt stands for the whole argument list, and its refusals are the same
    // lines the command line itself would give. An empty file names no method.
    addRefusalRow("empty file", {"-f", "opts.txt"}, "", noMethod);
    addRefusalRow("one line", {"-f", "opts.txt"}, "--uart --port COM3 --baud 115200", noFiles);
    addRefusalRow("lines with blanks, tabs, an empty line", {"-f", "opts.txt"},
                  " --uart \t\n\t--port COM3\n\n --baud 115200\t\n", noFiles);
    // Carriage returns are dropped, so --uart and --baud come through intact and the port check is
    // the one that fails.
    addRefusalRow("CRLF line ends", {"-f", "opts.txt"}, "--uart\r\n--baud 115200\r\n", noPort);
    // The byte-order mark is dropped from the first word, so --jlink is recognised and only the
    // files are missing.
    addRefusalRow("byte-order mark", {"-f", "opts.txt"}, "\xEF\xBB\xBF--jlink", noFiles);
    addRefusalRow("refusal from the file", {"-f", "opts.txt"}, "--jlink --uart", bothMethods);
    addRefusalRow("empty line as the port value, the name after it a stray word",
                  {"-f", "opts.txt"}, "--uart --baud 115200 --port\n\nCOM3", strayWord("\"COM3\""));
    // An -f inside the file is not opened as a further option file. Had it been, the missing
    // other.txt would be reported; instead the run ends at noFiles.
    addRefusalRow("-f inside the file", {"-f", "opts.txt"}, "--jlink -f other.txt", noFiles);
    // Words split at blanks only, and quotes are ordinary characters. So b" after the blank is the
    // stray word, and its quote is escaped in the message.
    addRefusalRow("quotes do not group", {"-f", "opts.txt"}, "--jlink --files \"BOOT=a b\"",
                  strayWord("\"b\\\"\""));
    // A refusal quotes no more than 200 characters of a word, however long it is.
    const QByteArray w200(200, 'w');
    addRefusalRow("word of 200 characters named whole", {"-f", "opts.txt"}, "--jlink " + w200,
                  strayWord("\"" + w200 + "\""));
    // A word over 200 characters is cut to its first 200, and "..." is added inside the quotes. A
    // word of exactly 200 is shown whole.
    addRefusalRow("longer word cut", {"-f", "opts.txt"}, "--jlink " + w200 + "wz",
                  strayWord("\"" + w200 + "...\""));
    addRefusalRow("word of a million characters cut", {"-f", "opts.txt"},
                  "--jlink " + w200 + QByteArray(1000000, 'z'), strayWord("\"" + w200 + "...\""));
    // The same cut applies to a missing file name before it is quoted.
    addRefusalRow("long missing file name cut", {"-f", QString(w200 + "x.txt")}, none,
                  "Parser Error:  " + quoted("file " + w200 + "... doesn't exist."));
    // The baud word is 201 characters long, so the message keeps the "1" and 199 w's, 200 in all,
    // followed by "...".
    addRefusalRow("long baud rate cut", {"-f", "opts.txt"},
                  "--uart --port COM3 --files PIT=pit.xml --baud 1" + w200,
                  badBaud("\"1" + w200.left(199) + "...\""));

    // Only the exact argument "-f" names an option file; these reach the parser as the inert
    // hidden option.
    addRefusalRow("--f name", {"--f", "opts.txt"}, "--jlink", noMethod);
    addRefusalRow("-f=name", {"-f=opts.txt"}, "--jlink", noMethod);

    // A tab with no blank beside it does not split words, so "--uart\t--jlink" stays one unknown
    // option. It is refused with status 1 instead of the usual 255.
    addRunRow("tab alone joins words", {"-f", "opts.txt"}, "--uart\t--jlink",
              "WZFlashTool: Unknown option 'uart\t--jlink'.\n", 1);
}

void tst_cmdline::optionFile()
{
    checkRun();
}

void tst_cmdline::pitAndImages_data()
{
    addRunColumns();
    const QByteArray none;
    // UART options that pass every check, so that only --files varies in the rows that use them.
    const QStringList uart{"--uart", "--port", "COM3", "--baud", "115200"};

    // A successful parse ends the same way as in the checks rows: pitDone, then the method's first
    // check. PIT may stand anywhere in the list, and a second --files value adds to the first.
    addRunRow("PIT alone", {"--jlink", "--files", "PIT=pit.xml"}, none, pitDone + afterJLinkParse);
    addRunRow("PIT and an image", {"--jlink", "--files", "PIT=pit.xml,BOOT=boot.bin"}, none,
              pitDone + afterJLinkParse);
    addRunRow("PIT not first", {"--jlink", "--files", "BOOT=boot.bin,PIT=pit.xml"}, none,
              pitDone + afterJLinkParse);
    addRunRow("uart", uart + QStringList{"--files", "PIT=pit.xml,BOOT=boot.bin"}, none,
              pitDone + afterUartParse);
    addRunRow("uart, two ports",
              {"--uart", "--port", "COM3, COM4", "--baud", "115200", "--files", "PIT=pit.xml"},
              none, pitDone + afterUartParse);
    addRunRow("uart, empty port",
              {"--uart", "--port=", "--baud", "115200", "--files", "PIT=pit.xml"}, none,
              pitDone + afterUartParse);
    addRunRow("single dash", {"-jlink", "-files", "PIT=pit.xml,BOOT=boot.bin"}, none,
              pitDone + afterJLinkParse);
    // Blanks around tags and files are trimmed and quotes are removed, even a quote inside a tag,
    // so both of these still name PIT.
    addRunRow("blanks and quotes in --files",
              {"--jlink", "--files", " \"PIT\" = pit.xml , BOOT = boot.bin "}, none,
              pitDone + afterJLinkParse);
    addRunRow("quote inside the tag", {"--jlink", "--files", "P\"IT=pit.xml"}, none,
              pitDone + afterJLinkParse);
    addRunRow("--files twice", {"--jlink", "--files", "PIT=pit.xml", "--files", "BOOT=boot.bin"},
              none, pitDone + afterJLinkParse);
    addRunRow("option file", {"-f", "opts.txt"},
              "--uart --port COM3 --baud 115200 --files PIT=pit.xml,BOOT=boot.bin",
              pitDone + afterUartParse);
    addRunRow("option file over lines", {"-f", "opts.txt"},
              "  --uart\t\n--port COM3\n--baud 115200 \n\t--files PIT=pit.xml,BOOT=boot.bin\n",
              pitDone + afterUartParse);

    // Only a missing or unreadable PIT fails before pitDone; every later failure comes after it.
    addRunRow("PIT XML missing", {"--jlink", "--files", "PIT=none.xml,BOOT=boot.bin"}, none,
              quoted("Failed to open the pit XML") + failed);
    addRunRow("PIT XML malformed", {"--jlink", "--files", "PIT=bad.xml"}, none,
              quoted("Failed to load pit XML file file for reading: 'bad.xml'") + failed);
    addRunRow("image missing", {"--jlink", "--files", "PIT=pit.xml,BOOT=none.bin"}, none,
              pitDone + quoted("Error: Cannot find image 'none.bin'.") + failed);
    addRunRow("image path empty", {"--jlink", "--files", "PIT=pit.xml,BOOT="}, none,
              pitDone + quoted("Error: empty Image file path.") + failed);
    // big.bin is 0x101 bytes against BOOT's size of 0x100, one byte too many.
    addRunRow("image too large", {"--jlink", "--files", "PIT=pit.xml,BOOT=big.bin"}, none,
              pitDone +
                      quoted("Error: The image size for 'big.bin' has crossed the maximum allowed "
                             "size.") +
                      failed);
    // Images are checked in list order: BOOT passes, then APP's missing file stops the run.
    addRunRow("refusal after an image",
              {"--jlink", "--files", "PIT=pit.xml,BOOT=boot.bin,APP=none.bin"}, none,
              pitDone + quoted("Error: Cannot find image 'none.bin'.") + failed);
    // A repeated tag fails the run even when both pairs name the same file.
    addRunRow("repeated tag", {"--jlink", "--files", "PIT=pit.xml,BOOT=boot.bin,BOOT=boot.bin"},
              none, pitDone + quoted("Multiple images given with same tag name, BOOT") + failed);
    // A tag with no PIT entry only draws a warning naming its file and is skipped, so the run
    // still reaches the J-Link check. An empty tag is treated the same way.
    addRunRow("tag without partition skipped",
              {"--jlink", "--files", "PIT=pit.xml,NOPE=x.bin,BOOT=boot.bin"}, none,
              pitDone + missingEntry("x.bin") + afterJLinkParse);
    addRunRow("empty tag skipped", {"--jlink", "--files", "PIT=pit.xml,=boot.bin"}, none,
              pitDone + missingEntry("boot.bin") + afterJLinkParse);
    // Only the first "PIT" pair is the partition table; the next one repeats the record of PIT.bin.
    addRunRow("second PIT pair refused", {"--jlink", "--files", "PIT=pit.xml,PIT=other.xml"}, none,
              pitDone + quoted("Multiple images given with same tag name, PIT") + failed);
}

void tst_cmdline::pitAndImages()
{
    checkRun();
}

// The wait ends with the run and writes one dot for each full second of it: a script that ends
// at once gives no dot, one of two and a half seconds two.
void tst_cmdline::uartWaitDots_data()
{
    // These rows write the UART script that the run starts, so the scripts folder exists and the
    // run goes past the parse.
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QByteArray>("expectedOut");

    QTest::newRow("ends at once") << QByteArray("import sys\nsys.exit(0)\n") << QByteArray("\n");
    QTest::newRow("two and a half seconds")
            << QByteArray("import sys, time\ntime.sleep(2.5)\nsys.exit(0)\n") << QByteArray("\n..");
}

void tst_cmdline::uartWaitDots()
{
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, expectedOut);
    wztest::Sandbox sandbox(false);
    QVERIFY(sandbox.isValid());
    QVERIFY(writeFixtures(sandbox));
    // The folder whose absence ends the other UART rows exists once this write succeeds.
    QVERIFY(!sandbox.writeFile("bin/scripts/uartFlash.py", script).isEmpty());
    const wztest::RunResult result =
            sandbox.run({"--uart", "--port", "COM3", "--baud", "115200", "--files", "PIT=pit.xml"});
    QCOMPARE(result.crashed, false);
    // With the script exiting 0 the whole run succeeds, unlike the 255 of the black-box refusals.
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, expectedOut);
}

void tst_cmdline::portList_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("expected");
    // Giving no values at all is the only failing case here. Every value that is given, even an
    // empty one, yields at least one name.
    QTest::newRow("none") << QStringList() << false << QStringList();
    QTest::newRow("one") << QStringList{"COM3"} << true << QStringList{"COM3"};
    QTest::newRow("comma and blank")
            << QStringList{"COM3, COM4"} << true << QStringList{"COM3", "COM4"};
    QTest::newRow("two values") << QStringList{"COM3", "COM4"} << true
                                << QStringList{"COM3", "COM4"};
    // Splitting keeps empty parts, so "COM3," gives COM3 and an empty name. Quotes are removed
    // anywhere in a value and names are trimmed, but case and paths are kept.
    QTest::newRow("empty value") << QStringList{""} << true << QStringList{""};
    QTest::newRow("trailing comma") << QStringList{"COM3,"} << true << QStringList{"COM3", ""};
    QTest::newRow("quotes removed") << QStringList{"\"COM1, COM2\"", "CO\"M3"} << true
                                    << QStringList{"COM1", "COM2", "COM3"};
    QTest::newRow("names kept as given") << QStringList{" com3\t", "/dev/ttyUSB0"} << true
                                         << QStringList{"com3", "/dev/ttyUSB0"};
}

void tst_cmdline::portList()
{
    QFETCH(QStringList, values);
    QFETCH(bool, ok);
    QFETCH(QStringList, expected);
    // A fresh tool per row, so its lists start empty and hold only what this call added.
    CmdLineTool tool;
    wztest::MessageCatcher catcher;
    QCOMPARE(tool.parsePortList(values), ok);
    QCOMPARE(tool.comPorts, expected);
    // The port parser logs nothing, not even when it fails.
    QCOMPARE(catcher.messages(), QStringList());
}

void tst_cmdline::inputFileList_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("expectedTags");
    QTest::addColumn<QStringList>("expectedFiles");
    const QStringList none;
    QTest::newRow("pairs") << QStringList{"PIT=pit.xml,BOOT=boot.bin"} << true
                           << QStringList{"PIT", "BOOT"} << QStringList{"pit.xml", "boot.bin"};
    QTest::newRow("two values") << QStringList{"PIT=a", "BOOT=b"} << true
                                << QStringList{"PIT", "BOOT"} << QStringList{"a", "b"};
    // Only the ends are trimmed; a blank inside a file name stays.
    QTest::newRow("trimmed, inner blank kept") << QStringList{" PIT = my pit.xml "} << true
                                               << QStringList{"PIT"} << QStringList{"my pit.xml"};
    QTest::newRow("quotes removed") << QStringList{"\"PIT=a\",\"BO\"OT=b"} << true
                                    << QStringList{"PIT", "BOOT"} << QStringList{"a", "b"};
    // Empty tags and files pass this parser and are judged later. An empty tag is skipped with a
    // warning, and an empty file path stops the run.
    QTest::newRow("empty tag") << QStringList{"=a"} << true << QStringList{""} << QStringList{"a"};
    QTest::newRow("empty file") << QStringList{"PIT="} << true << QStringList{"PIT"}
                                << QStringList{""};
    // A bad part stops the parse, but the pairs before it stay in tags and files: "A=1,,B=2" keeps
    // A and 1 only.
    QTest::newRow("trailing comma keeps earlier pairs")
            << QStringList{"PIT=pit.xml,"} << false << QStringList{"PIT"} << QStringList{"pit.xml"};
    QTest::newRow("no equals sign") << QStringList{"PIT"} << false << none << none;
    QTest::newRow("two equals signs") << QStringList{"A=b=c"} << false << none << none;
    QTest::newRow("empty value") << QStringList{""} << false << none << none;
    QTest::newRow("empty part between")
            << QStringList{"A=1,,B=2"} << false << QStringList{"A"} << QStringList{"1"};
}

void tst_cmdline::inputFileList()
{
    QFETCH(QStringList, values);
    QFETCH(bool, ok);
    QFETCH(QStringList, expectedTags);
    QFETCH(QStringList, expectedFiles);
    CmdLineTool tool;
    wztest::MessageCatcher catcher;
    QCOMPARE(tool.parseInputFileList(values), ok);
    QCOMPARE(tool.tags, expectedTags);
    QCOMPARE(tool.files, expectedFiles);
    // Each failure logs exactly the badFilesText line, without a line end.
    const QStringList expectedMessages =
            ok ? QStringList() : QStringList{"Parser Error:  " + QString(badFilesText)};
    QCOMPARE(catcher.messages(), expectedMessages);
}

void tst_cmdline::argFileWords_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expectedWords");
    QTest::newRow("one line") << QByteArray("--uart --port COM3")
                              << QStringList{"--uart", "--port", "COM3"};
    QTest::newRow("line end at the end") << QByteArray("--uart\n") << QStringList{"--uart"};
    QTest::newRow("lines trimmed")
            << QByteArray(" --uart \t\n\t--port COM3\n") << QStringList{"--uart", "--port", "COM3"};
    // Every single blank separates words, so two blanks give an empty word between them. An empty
    // or whitespace-only line also gives one, and an empty file gives a single empty word.
    QTest::newRow("two blanks") << QByteArray("a  b") << QStringList{"a", "", "b"};
    QTest::newRow("empty line") << QByteArray("a\n\nb") << QStringList{"a", "", "b"};
    QTest::newRow("whitespace line") << QByteArray("a\n \t \nb") << QStringList{"a", "", "b"};
    QTest::newRow("empty file") << QByteArray("") << QStringList{""};
    // A tab is no separator: "a\tb" stays one word, while "a \tb" splits at the blank and the tab
    // is dropped.
    QTest::newRow("tab alone") << QByteArray("a\tb") << QStringList{"a\tb"};
    QTest::newRow("tab beside a blank") << QByteArray("a \tb") << QStringList{"a", "b"};
    // Carriage returns go, and a final line end adds no empty word.
    QTest::newRow("CRLF") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
    QTest::newRow("UTF-8 byte-order mark")
            << QByteArray("\xEF\xBB\xBF--jlink") << QStringList{"--jlink"};
    QTest::newRow("quotes are ordinary")
            << QByteArray("--files \"PIT=a b\"") << QStringList{"--files", "\"PIT=a", "b\""};
    QTest::newRow("-f inside") << QByteArray("-f other.txt") << QStringList{"-f", "other.txt"};
}

void tst_cmdline::argFileWords()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expectedWords);
    // A temporary folder per row, removed together with dir.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("opts.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    CmdLineTool tool;
    // The program name stays first; -f and the file name are replaced by the words read from the
    // file, as the comparison below checks.
    QStringList arguments{"/opt/WZFlashTool", "-f", path};
    wztest::MessageCatcher catcher;
    QVERIFY(tool.parseCommandLineArgFile(arguments));
    QCOMPARE(arguments, QStringList{"/opt/WZFlashTool"} + expectedWords);
    QCOMPARE(catcher.messages(), QStringList());
}

void tst_cmdline::argFileRefusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expectedMessage");
    // Each refusal must leave the argument list exactly as it was; argFileRefusals compares it
    // with a copy.
    QTest::newRow("-f alone") << QStringList{"prog", "-f"}
                              << "Parser Error:  expected a file along with -f option.";
    QTest::newRow("option besides") << QStringList{"prog", "--uart", "-f", "x"}
                                    << "Parser Error:  expected a file along with -f option.";
    QTest::newRow("file first") << QStringList{"prog", "x", "-f"}
                                << "Parser Error:  provide -f option first and the file.";
    // The match is case-sensitive, so -F is not -f and this two-word list is refused as notFirst.
    QTest::newRow("-F") << QStringList{"prog", "-F", "x"}
                        << "Parser Error:  provide -f option first and the file.";
    // The file name is escaped inside the quoted message: o"pts shows as o\"pts.
    QTest::newRow("missing") << QStringList{"prog", "-f", "/nonexistent/o\"pts"}
                             << "Parser Error:  \"file /nonexistent/o\\\"pts doesn't exist.\"";
    QTest::newRow("folder") << QStringList{"prog", "-f", "/"}
                            << "Parser Error:  \"Failed to open option file /\"";
}

void tst_cmdline::argFileRefusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expectedMessage);
    const QStringList before = arguments;
    CmdLineTool tool;
    wztest::MessageCatcher catcher;
    // A refusal is a false return. The arguments must come back unchanged and exactly one message
    // must be logged.
    QVERIFY(!tool.parseCommandLineArgFile(arguments));
    QCOMPARE(arguments, before);
    QCOMPARE(catcher.messages(), QStringList{expectedMessage});
}

// QTEST_GUILESS_MAIN gives the test a QCoreApplication, not a GUI application.
QTEST_GUILESS_MAIN(tst_cmdline)
#include "tst_cmdline.moc"
