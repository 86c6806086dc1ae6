#include "flashimagehandler.h"
#include "fuzzsupport.h"

#include <QFile>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    wzfuzz::setUp();
    return 0;
}

// Any bytes as a PIT XML. When it is accepted, PIT.bin holds one line per table entry and the
// record "PIT" has the size of PIT.bin.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = wzfuzz::writeInputFile(data, size);
    FlashImageHandler handler(true);
    if (!handler.loadPit(path))
        return 0;

    const QString input = QString::fromLatin1(reinterpret_cast<const char *>(data), int(size));
    const QMap<QString, ImageRecord *> images = handler.getImages();
    const ImageRecord *pit = images.value(QStringLiteral("PIT"));
    if (images.size() != 1 || !pit)
        wzfuzz::fail("an accepted PIT XML did not leave the record PIT alone", input);
    QFile pitBin(pit->getWorkPath());
    if (!pitBin.open(QIODevice::ReadOnly))
        wzfuzz::fail("PIT.bin cannot be read", input);
    const QByteArray content = pitBin.readAll();
    if (quint32(content.size()) != pit->size)
        wzfuzz::fail("the record PIT does not have the size of PIT.bin", input);
    if (content.count('\n') != handler.pitTags().size() ||
        (!content.isEmpty() && !content.endsWith('\n')) || content.contains('\r'))
        wzfuzz::fail("PIT.bin does not hold one line per table entry", input);
    return 0;
}
