#include "cmdlinetool.h"

CmdLineTool::CmdLineTool() { }

CmdLineTool::~CmdLineTool() { }

bool CmdLineTool::run(QStringList &arguments)
{
    Q_UNUSED(arguments);
    return false;
}
