// The compiled-in image bundle: paths, formats and sizes of the seven files, the Windows icon
// file's directory, and that the generator script still draws exactly the committed files.

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QResource>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

// The eight-byte signature every PNG file starts with; compared with the head of each PNG resource
// and of the icon file's PNG entry.
const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);

// Kept in case-sensitive sorted order, because both the resource listing and the generator's
// output are sorted before being compared with this list.
const QStringList bundleFiles = {"Orvanta-logo.png", "Orvanta.ico", "Orvanta.png", "about.png",
                                 "exit.png",         "reset.png",   "start.png"};

// Reads a PNG header field, which is stored big-endian; no bounds check is made here, so callers
// check the data length first.
quint32 bigEndian32(const QByteArray &data, int pos)
{
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(data.constData() + pos));
}

// Icon directory and bitmap header fields are little-endian, hence these two readers.
quint16 little16(const QByteArray &data, int pos)
{
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar *>(data.constData() + pos));
}

quint32 little32(const QByteArray &data, int pos)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(data.constData() + pos));
}

// Converting to ARGB32 gives every source format, palette or grey with alpha, the same QRgb
// layout; an empty image returns false.
bool hasOpaquePixel(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) == 255)
                return true;
        }
    }
    return false;
}

// WZ_SOURCE_DIR is joined with the literal at compile time, giving the file's path in the source
// tree rather than in the resources.
QString committedImage(const QString &name)
{
    return QStringLiteral(WZ_SOURCE_DIR "/images/") + name;
}

} // namespace

class TestImages : public QObject
{
    Q_OBJECT

private slots:
    void bundleHoldsTheSevenFiles();
    void pngResources_data();
    void pngResources();
    void iconFileDirectory_data();
    void iconFileDirectory();
    void iconFileReadsAsFiveImages();
    void generatorReproducesCommittedFiles();
};

void TestImages::bundleHoldsTheSevenFiles()
{
    // QDir's default order ignores case, which would put about.png before the capitalised names;
    // sort() is case-sensitive and gives bundleFiles' order.
    QStringList names = QDir(":/images").entryList(QDir::Files);
    names.sort();
    QCOMPARE(names, bundleFiles);
    for (const QString &name : bundleFiles) {
        // Stored as they are: the bytes in the program are the committed file's.
        QResource resource(":/images/" + name);
        QVERIFY2(resource.isValid(), qPrintable(name));
        QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
        QFile file(":/images/" + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // QFile reads through any resource compression, so this comparison alone would pass for a
        // compressed entry; the check above pins the storage.
        QVERIFY2(file.readAll() == wztest::readFile(committedImage(name)), qPrintable(name));
    }
}

void TestImages::pngResources_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("colourType");
    QTest::addColumn<int>("bitDepth");

    // PNG colour types: 3 palette, 4 grey with alpha, 6 colour with alpha.
    QTest::newRow("about") << ":/images/about.png" << 512 << 512 << 6 << 8;
    QTest::newRow("start") << ":/images/start.png" << 512 << 512 << 3 << 8;
    QTest::newRow("reset") << ":/images/reset.png" << 512 << 512 << 6 << 8;
    QTest::newRow("exit") << ":/images/exit.png" << 512 << 512 << 4 << 8;
    // The window icon and the banner are not 512 square; the banner is 246 by 71.
    QTest::newRow("window icon") << ":/images/Orvanta.png" << 500 << 500 << 6 << 8;
    QTest::newRow("banner") << ":/images/Orvanta-logo.png" << 246 << 71 << 6 << 8;
}

void TestImages::pngResources()
{
    QFETCH(QString, path);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, colourType);
    QFETCH(int, bitDepth);

    QVERIFY(QFile::exists(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // Signature (8), chunk length and type (8), IHDR data (13) and CRC (4) make 33 bytes, which
    // covers every offset read below.
    QVERIFY(data.size() > 33);
    QCOMPARE(data.left(8), pngSignature);
    // IHDR must be the first chunk: bytes 8 to 11 are its length and 12 to 15 its type; width and
    // height follow at 16 and 20.
    QCOMPARE(data.mid(12, 4), QByteArray("IHDR"));
    QCOMPARE(bigEndian32(data, 16), quint32(width));
    QCOMPARE(bigEndian32(data, 20), quint32(height));
    // Bit depth is byte 24 and colour type byte 25 of the file.
    QCOMPARE(int(quint8(data[24])), bitDepth);
    QCOMPARE(int(quint8(data[25])), colourType);

    const QImage image(path);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), QSize(width, height));
    QVERIFY(image.hasAlphaChannel());
    // Drawn on a clear ground, and not blank.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    // The last pixel, for example (245, 70) for the banner.
    QCOMPARE(qAlpha(image.pixel(width - 1, height - 1)), 0);
    QVERIFY(hasOpaquePixel(image));
}

void TestImages::iconFileDirectory_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<int>("side");
    QTest::addColumn<bool>("storedAsPng");

    // Entries in ascending size; only the 256 entry holds PNG data, the others bitmaps.
    QTest::newRow("16") << 0 << 16 << false;
    QTest::newRow("24") << 1 << 24 << false;
    QTest::newRow("32") << 2 << 32 << false;
    QTest::newRow("48") << 3 << 48 << false;
    QTest::newRow("256") << 4 << 256 << true;
}

void TestImages::iconFileDirectory()
{
    QFETCH(int, entry);
    QFETCH(int, side);
    QFETCH(bool, storedAsPng);

    QFile file(":/images/Orvanta.ico");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray ico = file.readAll();
    // A 6-byte header and five 16-byte directory entries, 86 bytes.
    QVERIFY(ico.size() >= 6 + 5 * 16);
    QCOMPARE(little16(ico, 0), quint16(0));
    QCOMPARE(little16(ico, 2), quint16(1)); // an icon, not a cursor
    // Reserved 0, type 1, and the entry count 5.
    QCOMPARE(little16(ico, 4), quint16(5));

    // Entry 4, for example, starts at 6 + 64 = 70.
    const int at = 6 + 16 * entry;
    // The directory writes 256 as 0.
    QCOMPARE(int(quint8(ico[at])), side % 256);
    QCOMPARE(int(quint8(ico[at + 1])), side % 256);
    // Colour planes 1 and 32 bits per pixel.
    QCOMPARE(little16(ico, at + 4), quint16(1));
    QCOMPARE(little16(ico, at + 6), quint16(32));
    const quint32 size = little32(ico, at + 8);
    const quint32 offset = little32(ico, at + 12);
    // Summed in 64 bits so a large offset and size cannot wrap around and pass.
    QVERIFY(offset + quint64(size) <= quint64(ico.size()));
    const QByteArray image = ico.mid(int(offset), int(size));

    if (storedAsPng) {
        QCOMPARE(image.left(8), pngSignature);
        QCOMPARE(bigEndian32(image, 16), quint32(side));
        QCOMPARE(bigEndian32(image, 20), quint32(side));
        QCOMPARE(int(quint8(image[24])), 8);
        QCOMPARE(int(quint8(image[25])), 6); // RGBA: 32-bit colour
        return;
    }
    // A 32-bit DIB: header, colour rows, then the AND mask rows padded to 32 bits, so the
    // header's height counts both halves.
    const quint32 maskRow = (side + 31) / 32 * 4;
    QCOMPARE(size, quint32(40 + side * side * 4 + maskRow * side));
    // Header size 40, width, doubled height, one plane, 32 bits per pixel.
    QCOMPARE(little32(image, 0), quint32(40));
    QCOMPARE(little32(image, 4), quint32(side));
    QCOMPARE(little32(image, 8), quint32(2 * side));
    QCOMPARE(little16(image, 12), quint16(1));
    QCOMPARE(little16(image, 14), quint16(32));
    QCOMPARE(little32(image, 16), quint32(0)); // uncompressed
}

void TestImages::iconFileReadsAsFiveImages()
{
    QImageReader reader(":/images/Orvanta.ico");
    // Without the plugin imageCount could not be tested, so the case is skipped, not failed.
    if (!QImageReader::supportedImageFormats().contains("ico"))
        QSKIP("Qt's ico image plugin is not installed");
    QCOMPARE(reader.imageCount(), 5);
    // Same order as the directory entries, so index k reads the entry of that side.
    const QList<int> sides = {16, 24, 32, 48, 256};
    for (int k = 0; k < sides.size(); ++k) {
        QVERIFY(reader.jumpToImage(k));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(image.size(), QSize(sides[k], sides[k]));
        QVERIFY(image.hasAlphaChannel());
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QVERIFY(hasOpaquePixel(image));
    }
}

void TestImages::generatorReproducesCommittedFiles()
{
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QProcess script;
    // Merged so that readAll below gives stderr too in the failure message.
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(WZ_HOST_PYTHON3,
                 {QStringLiteral(WZ_SOURCE_DIR "/tools/make_images.py"), out.path()});
    // Up to five minutes for the script to draw all seven files.
    QVERIFY2(script.waitForFinished(300000), qPrintable(script.errorString()));
    QVERIFY2(script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0,
             script.readAll().constData());

    QStringList written = QDir(out.path()).entryList(QDir::Files);
    written.sort();
    // Exactly the bundle's files, none more, sorted as at the start of bundleHoldsTheSevenFiles.
    QCOMPARE(written, bundleFiles);
    for (const QString &name : bundleFiles) {
        const QByteArray drawn = wztest::readFile(out.path() + "/" + name);
        QVERIFY2(!drawn.isEmpty(), qPrintable(name));
        QVERIFY2(drawn == wztest::readFile(committedImage(name)),
                 qPrintable(name + " differs from the committed file"));
    }
}

QTEST_GUILESS_MAIN(TestImages)
#include "tst_images.moc"
