#include "cmdlinetool.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    wzfuzz::setUp();
    return 0;
}

// Any list of --files values: accepted exactly when every comma-separated part, quotes removed,
// holds one equals sign.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QStringList values = wzfuzz::textList(data, size);
    const QString input = values.join(',');
    bool wellFormed = true;
    for (const QString &part : QString(input).remove('"').split(','))
        wellFormed = wellFormed && part.count('=') == 1;
    CmdLineTool tool;
    if (tool.parseInputFileList(values) != wellFormed)
        wzfuzz::fail("parseInputFileList judged the TAG=file pairs wrongly", input);
    return 0;
}
