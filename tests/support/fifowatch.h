#ifndef FIFOWATCH_H
#define FIFOWATCH_H

#include <QString>

#include <atomic>
#include <thread>

namespace wztest {

// A FIFO at path that the program must never open. A thread of its own keeps trying to open it
// for writing, so that whoever opens it for reading is released at once instead of blocking the
// test for ever, and is seen doing so. The FIFO goes with the watch.
class FifoWatch
{
public:
    explicit FifoWatch(const QString &path);
    ~FifoWatch();

    FifoWatch(const FifoWatch &) = delete;
    FifoWatch &operator=(const FifoWatch &) = delete;

    bool isValid() const { return valid; }
    // Ends the watch: true when anyone but the watch itself opened the FIFO meanwhile.
    bool wasOpened();

private:
    QString path;
    bool valid = false;
    std::atomic<bool> released{false};
    std::atomic<bool> opened{false};
    std::thread writer;
};

} // namespace wztest

#endif // FIFOWATCH_H
