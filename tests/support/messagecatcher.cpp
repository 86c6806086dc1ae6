/*
 * Captures Qt debug messages into a file-scope list while a catcher lives, passing every other
 * type to the handler installed before it. All instances share that list and the saved handler,
 * which the destructor reinstalls.
 */
#include "messagecatcher.h"

#include <QtGlobal>

namespace wztest {

namespace {

QStringList caught;
QtMessageHandler previous = nullptr;

void catchMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg)
        caught.append(message);
    else if (previous)
        previous(type, context, message);
}

} // namespace

MessageCatcher::MessageCatcher()
{
    caught.clear();
    previous = qInstallMessageHandler(catchMessage);
}

MessageCatcher::~MessageCatcher()
{
    qInstallMessageHandler(previous);
    previous = nullptr;
}

QStringList MessageCatcher::messages() const
{
    return caught;
}

void MessageCatcher::clear()
{
    caught.clear();
}

} // namespace wztest
