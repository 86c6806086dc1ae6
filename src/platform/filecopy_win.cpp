#include "filecopy.h"

#include <QDir>

#include <string>
#include <vector>
#include <windows.h>

void (*copyFileContentsPause)(const QString &source) = nullptr;

namespace {

// The most that one step of the copy moves before the stop check is asked again.
const DWORD copyBlockSize = 1024 * 1024;

std::wstring nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

qint64 sizeOf(const BY_HANDLE_FILE_INFORMATION &info)
{
    return qint64(quint64(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
}

bool sameState(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b)
{
    return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
            a.ftLastWriteTime.dwHighDateTime == b.ftLastWriteTime.dwHighDateTime &&
            a.ftLastWriteTime.dwLowDateTime == b.ftLastWriteTime.dwLowDateTime;
}

bool writeAll(HANDLE out, const char *data, DWORD size)
{
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(out, data, size, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Copies from in until its end, or until limit bytes are copied, and answers how many were
// copied (-1 on an error or a stop).
qint64 copyData(HANDLE in, HANDLE out, qint64 limit, const std::function<bool()> &stop)
{
    std::vector<char> buffer(copyBlockSize);
    qint64 copied = 0;
    while (copied < limit) {
        // Asked between two blocks only: not before the first, nor before the probe for a grown
        // source (the last byte of limit).
        if (copied > 0 && copied + 1 < limit && stop && stop())
            return -1;
        const DWORD wanted = DWORD(qMin<qint64>(copyBlockSize, limit - copied));
        DWORD got = 0;
        if (!ReadFile(in, buffer.data(), wanted, &got, nullptr))
            return -1;
        if (got == 0)
            break;
        if (!writeAll(out, buffer.data(), got))
            return -1;
        copied += got;
    }
    return copied;
}

} // namespace

bool copyFileContents(const QString &source, const QString &destination, qint64 expectedSize,
                      const std::function<bool()> &stop)
{
    const std::wstring from = nativePath(source);
    const std::wstring to = nativePath(destination);
    // Held open through the copy, which reads through it: the bytes copied are those of the file
    // that was checked, also when another one takes its name meanwhile, and before and after
    // describe that same file. Shared in every way, so that it is in nobody's way.
    const HANDLE in = CreateFileW(from.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION before;
    if (GetFileType(in) != FILE_TYPE_DISK || !GetFileInformationByHandle(in, &before) ||
        (before.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (expectedSize >= 0 && sizeOf(before) != expectedSize)) {
        CloseHandle(in);
        return false;
    }
    // CREATE_NEW fails when the destination exists, and a file that was there before is not
    // this copy's. The copy is made with plain attributes, so it is never read-only.
    const HANDLE out = CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        CloseHandle(in);
        return false;
    }
    // One byte more than the size is asked for, so that a source that grew is noticed.
    const qint64 size = sizeOf(before);
    bool ok = copyData(in, out, size + 1, stop) == size;
    if (copyFileContentsPause)
        copyFileContentsPause(source);
    BY_HANDLE_FILE_INFORMATION after;
    ok = GetFileInformationByHandle(in, &after) && sameState(before, after) && ok;
    ok = CloseHandle(out) && ok;
    CloseHandle(in);
    if (!ok)
        DeleteFileW(to.c_str());
    return ok;
}
