#ifndef MESSAGECATCHER_H
#define MESSAGECATCHER_H

#include <QStringList>

namespace wztest {

// Collects every message of Qt's debug channel, formatted as the channel writes it, for as long
// as it lives. One at a time.
class MessageCatcher
{
public:
    MessageCatcher();
    ~MessageCatcher();

    QStringList messages() const;
    void clear();
};

} // namespace wztest

#endif // MESSAGECATCHER_H
