#include "cmdlinetool.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    wzfuzz::setUp();
    return 0;
}

// Any list of --port values: refused only when there is none.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QStringList values = wzfuzz::textList(data, size);
    const bool empty = values.isEmpty();
    CmdLineTool tool;
    if (tool.parsePortList(values) == empty)
        wzfuzz::fail("parsePortList refused a port list, or took an empty one", values.join('\0'));
    return 0;
}
