#ifndef BOUNDEDINPUT_H
#define BOUNDEDINPUT_H

#include <QIODevice>

// Reads another device once, from start to end, as a pipe is read, handing out no more than one
// byte past a limit: an input that never ends (such as /dev/zero) ends there as if it were
// complete, and exceeded() tells that it was not. A reader on top of it thus stops at the limit
// without holding more than the limit allows.
class BoundedInput : public QIODevice
{
public:
    BoundedInput(QIODevice &source, qint64 limit);

    bool isSequential() const override;
    // True once the source has ended, failed or crossed the limit.
    bool atEnd() const override;
    // More than the limit has been read.
    bool exceeded() const;
    // The source answered a read with an error.
    bool failed() const;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    QIODevice &source;
    const qint64 limit;
    qint64 total = 0;
    bool readFailed = false;
    bool ended = false;
};

#endif // BOUNDEDINPUT_H
