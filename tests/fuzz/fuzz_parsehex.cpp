/*
 * Checks FlashImageHandler::parseHex against a second statement of its rule on arbitrary fuzzer
 * text: trimmed, an optional sign, an optional 0x prefix and hex digits parse to their value when
 * it fits a signed 32-bit integer, and anything else gives 0. Any disagreement is reported through
 * wzfuzz::fail.
 */
#include "flashimagehandler.h"
#include "fuzzsupport.h"

#include <QRegularExpression>

namespace {

// The rule written a second way: the shape by a regular expression, the range by the number of
// significant digits, then by value.
qint32 expected(const QString &text)
{
    static const QRegularExpression shape(
            QStringLiteral("\\A([+-]?)(?:0[xX](?=[0-9a-fA-F]))?([0-9a-fA-F]+)\\z"));
    const QRegularExpressionMatch match = shape.match(text.trimmed());
    if (!match.hasMatch())
        return 0;
    QString digits = match.captured(2);
    // Leading zeros are dropped, but one is kept, so "000000001" counts one digit while "0" stays
    // valid.
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    if (digits.size() > 8)
        return 0;
    const qint64 magnitude = qint64(digits.toULongLong(nullptr, 16));
    const bool negative = match.captured(1) == QLatin1String("-");
    // The range is asymmetric: "-80000000" gives -2147483648, while "80000000" gives 0.
    if (magnitude > (negative ? qint64(0x80000000) : qint64(0x7FFFFFFF)))
        return 0;
    return qint32(negative ? -magnitude : magnitude);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    wzfuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = wzfuzz::text(data, size);
    if (FlashImageHandler::parseHex(text) != expected(text))
        wzfuzz::fail("parseHex disagrees with the hexadecimal rule", text);
    return 0;
}
