#include "filecopy.h"

#include <QDir>

#include <string>
#include <windows.h>

void (*copyFileContentsPause)(const QString &source) = nullptr;

namespace {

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

// The copy's size, with its read-only attribute (carried over from the source by the system's
// copy) cleared; -1 when either cannot be had.
qint64 makeWritable(const std::wstring &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return -1;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) &&
        !SetFileAttributesW(path.c_str(), data.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY)))
        return -1;
    return qint64(quint64(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
}

// Removes the file that a failed copy left; a read-only one would not go otherwise.
void removeCopy(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
}

} // namespace

bool copyFileContents(const QString &source, const QString &destination, qint64 expectedSize)
{
    const std::wstring from = nativePath(source);
    const std::wstring to = nativePath(destination);
    // Held open through the copy, so that before and after describe the same file, also when
    // another one takes its name meanwhile; opened for its attributes only, so that it is in
    // nobody's way. Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
    const HANDLE in = CreateFileW(from.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION before;
    if (GetFileType(in) != FILE_TYPE_DISK || !GetFileInformationByHandle(in, &before) ||
        (before.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (expectedSize >= 0 && sizeOf(before) != expectedSize)) {
        CloseHandle(in);
        return false;
    }
    // The system's own file copy, which does not sync either; it fails when the destination
    // exists.
    if (!CopyFileW(from.c_str(), to.c_str(), TRUE)) {
        // A copy that broke off may have left part of the file; a file that was there before
        // is not this copy's.
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            removeCopy(to);
        CloseHandle(in);
        return false;
    }
    bool ok = makeWritable(to) == sizeOf(before);
    if (copyFileContentsPause)
        copyFileContentsPause(source);
    BY_HANDLE_FILE_INFORMATION after;
    ok = GetFileInformationByHandle(in, &after) && sameState(before, after) && ok;
    CloseHandle(in);
    if (!ok)
        removeCopy(to);
    return ok;
}
