#ifndef FLASHIMAGEHANDLER_H
#define FLASHIMAGEHANDLER_H

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

// Size and flash offset of one partition of the PIT XML.
struct PitEntry
{
    qint32 size = 0;
    qint32 offset = 0;
};

// One image to be written: where it came from, its staged copy, its size and its flash address.
class ImageRecord
{
public:
    ImageRecord(QString sourcePath, QString workPath, quint32 size, qint32 offset);

    QString getSourcePath() const;
    QString getWorkPath() const;

    const QString sourcePath;
    const QString workPath;
    const quint32 size;
    const qint32 offset;
};

// Flash layout of the target (tag table from the PIT XML, PIT.bin) and the images to write.
class FlashImageHandler
{
public:
    explicit FlashImageHandler(bool commandLine);
    ~FlashImageHandler();

    FlashImageHandler(const FlashImageHandler &) = delete;
    FlashImageHandler &operator=(const FlashImageHandler &) = delete;

    bool loadPit(const QString &pitXmlPath);
    QMap<QString, PitEntry> pitTags() const;
    QString workFilesFolder();

    bool addImage(QString tag, QString path, quint32 maxSize, qint32 offset);
    bool addImages(QStringList &tags, QStringList &files);
    bool checkLayout();
    void clearImages();
    QMap<QString, ImageRecord *> getImages() const;

    bool addPitEntry(QString tag, int size, int offset);
    bool createPitBin(QString pitXmlPath);
    QString checkImage(QString tag, QString path, quint32 maxSize, quint32 &size);
    // checkedSize: the size the copy must have, as the checks saw the file; -1 for the size the
    // source has when the copy starts.
    QString copyToWorkFiles(QString tag, QString sourcePath, qint64 checkedSize = -1);
    bool addImageRecord(QString tag, QString sourcePath, QString workPath, quint32 size,
                        qint32 offset);

    void printMsg(QString msg);

    // Asked between the blocks of an image copy; true ends the copy there, the partial copy is
    // removed and the image refused without a message (the caller reports the stop). Unset, it
    // is whether the process has been asked to end (TerminationWatcher::requestPending).
    void setStopCheck(std::function<bool()> check);

    // The PIT XML and the option file are read up to this size (far above any real one): past it
    // the input is refused before it uses up the memory.
    static const int maxInputFileSize = 64 * 1024 * 1024;

    // The hexadecimal rule of the PIT XML's size and offset attributes: anything that is not a
    // signed 32-bit hexadecimal number reads as 0.
    static qint32 parseHex(const QString &text);
    // The J-Link script's command file in workFiles, which the script replaces at every run.
    static constexpr const char *jlinkCommandFile = "jlinkFlash.jlink";

    // Whether a tag can name its image's copy: a plain file directly inside workFiles that is
    // none of the program's own files there (and, by Windows rules, no reserved device name).
    static bool isPlainCopyName(const QString &tag, bool windowsRules);

private:
    // The layout of the listed images and of the pairs that addImages is about to list.
    bool checkLayoutWith(const QStringList &tags, const QStringList &files);
    bool checkCopyNameFree(const QString &tag);

    bool commandLine;
    QMap<QString, PitEntry> pitEntries;
    QMap<QString, ImageRecord *> images;
    QString workFilesDir;
    // Partitions whose size or offset cannot place an image, with the message that refuses one.
    QMap<QString, QString> unusablePartitions;
    std::function<bool()> stopCheck;
};

#endif // FLASHIMAGEHANDLER_H
