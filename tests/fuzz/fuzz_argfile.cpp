#include "cmdlinetool.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    wzfuzz::setUp();
    return 0;
}

// Any bytes as an option file. Its words replace the arguments after the program path; no word
// holds a blank or begins or ends with white space.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString program = QStringLiteral("/opt/WZFlashTool");
    QStringList arguments = {program, QStringLiteral("-f"), wzfuzz::writeInputFile(data, size)};
    CmdLineTool tool;
    const QString input = QString::fromLatin1(reinterpret_cast<const char *>(data), int(size));
    if (!tool.parseCommandLineArgFile(arguments))
        wzfuzz::fail("a readable option file was refused", input);
    if (arguments.size() < 2 || arguments.first() != program)
        wzfuzz::fail("the program path did not stay first, or no word followed it", input);
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &word = arguments.at(i);
        if (word.contains(QLatin1Char(' ')) || word != word.trimmed())
            wzfuzz::fail("an option-file word holds a blank or surrounding white space", input);
    }
    return 0;
}
