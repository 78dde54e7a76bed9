/*
 * Compares the firmware image reader with what Python unpacked from the same bytes, then tries its
 * limits: a header with nothing after it, shorter input, unknown versions and changed bytes.
 * Failures are compared as text, where the prefix separates a FirmwareCorruptedException from the
 * plain "Wrong data" error for input that ends too early. The last test drives the cursor
 * functions directly, with one cursor whose position carries over from each read to the next.
 */
#include "files/byte_cursor.h"
#include "files/firmware_image.h"
#include "files/tests/failure_text.h"
#include "files/tests/firmware_fixtures.h"
#include "token/exceptions.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

std::string failureOf(const std::function<void()> &body)
{
    return filestest::failureText<FirmwareCorruptedException>("FirmwareCorruptedException", body);
}

// Integers are compared as decimal strings because a JSON number held as a double is exact only up
// to 2^53, while a 64-bit field can reach 18446744073709551615.
QString decimal(quint64 value) { return QString::number(value); }

TEST(FirmwareImage, ReadsEveryFieldAsPythonUnpacksIt)
{
    const QStringList names = fwtest::readableImages();
    // Without this check an empty list of names would let the loop pass with nothing compared.
    ASSERT_GE(names.size(), 7);
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray bytes = fwtest::image(name.toStdString());
        const QJsonObject want = fwtest::expected(name);
        const FirmwareImage image = readFirmwareImage(bytes);
        // A missing key gives an empty string, which no decimal number equals, so a misspelt
        // integer field fails.
        const auto field = [&](const char *key) { return want.value(key).toString(); };
        EXPECT_EQ(decimal(image.crc32), field("crc32"));
        EXPECT_EQ(decimal(image.formatVersion), field("formatVersion"));
        EXPECT_EQ(decimal(image.headerWord1), field("headerWord1"));
        EXPECT_EQ(decimal(image.headerWord2), field("headerWord2"));
        EXPECT_EQ(QString(image.signature.toHex()), field("signature"));
        EXPECT_EQ(decimal(image.timestamp), field("timestamp"));
        EXPECT_EQ(decimal(image.headerWord3), field("headerWord3"));
        EXPECT_EQ(decimal(image.headerWord4), field("headerWord4"));
        EXPECT_EQ(QString(image.headerBlock1.toHex()), field("headerBlock1"));
        EXPECT_EQ(decimal(image.headerShort), field("headerShort"));
        EXPECT_EQ(decimal(image.os), field("os"));
        EXPECT_EQ(decimal(image.headerLong1), field("headerLong1"));
        EXPECT_EQ(decimal(image.headerLong2), field("headerLong2"));
        EXPECT_EQ(QString(image.headerBlock2.toHex()), field("headerBlock2"));
        EXPECT_EQ(QString(image.payload.toHex()), field("payload"));
        EXPECT_EQ(QString(image.sha256.toHex()), field("sha256"));
        EXPECT_EQ(image.description(), field("description"));
        EXPECT_EQ(image.fileData, bytes);
    }
}

TEST(FirmwareImage, DescribesCrcTimestampAndSystem)
{
    const FirmwareImage image = readFirmwareImage(fwtest::image("crc_os1"));
    // The CRC is padded to eight upper-case hex digits. The timestamp is 2^64 - 1, which would
    // print as -1 if it were handled as signed.
    EXPECT_EQ(image.description(),
              QString::fromUtf8("CRC-32: 0x00AB12CD, Timestamp: 18446744073709551615, ОС: Windows"));
}

TEST(FirmwareImage, HeaderAloneReadsWithEmptyPayload)
{
    // The smallest input that reads: exactly the header size, with no byte left for a payload.
    const QByteArray exact = fwtest::image("exact");
    ASSERT_EQ(exact.size(), kFirmwareHeaderSize);
    const FirmwareImage image = readFirmwareImage(exact);
    EXPECT_TRUE(image.payload.isEmpty());
    EXPECT_EQ(image.signature.size(), kFirmwareSignatureSize);
    EXPECT_EQ(image.signature, exact.mid(kFirmwareSignatureOffset, kFirmwareSignatureSize));
}

TEST(FirmwareImage, EveryTruncatedHeaderIsWrongData)
{
    for (const char *name : {"size_0", "size_5", "size_6", "size_368"}) {
        const QByteArray bytes = fwtest::image(name);
        EXPECT_EQ(failureOf([&] { readFirmwareImage(bytes); }), "other: Wrong data") << name;
    }
    const QByteArray whole = fwtest::image("long");
    // Covers each length from 0 to one byte below the header size, so a cut inside any field is
    // tried, not just one between fields.
    for (int size = 0; size < kFirmwareHeaderSize; ++size) {
        const QByteArray truncated = whole.left(size);  // a copy, so ASan sees its real end
        EXPECT_EQ(failureOf([&] { readFirmwareImage(truncated); }), "other: Wrong data")
            << size << " bytes";
    }
}

TEST(FirmwareImage, UnknownFormatVersionIsNamedInDecimal)
{
    // 256 is stored as 01 00 and would come out as 1 with the bytes swapped; 65535 would come out
    // as -1 if it were read as signed.
    const std::pair<const char *, const char *> cases[] = {
        {"version_0", "0"}, {"version_2", "2"}, {"version_256", "256"}, {"version_65535", "65535"}};
    for (const auto &[name, number] : cases) {
        const QByteArray bytes = fwtest::image(name);
        const std::string expected = std::string("FirmwareCorruptedException: Неизвестая версия формата: ") + number;
        EXPECT_EQ(failureOf([&] { readFirmwareImage(bytes); }), expected) << name;
        // The version is checked before the rest of the header is needed.
        EXPECT_EQ(failureOf([&] { readFirmwareImage(bytes.left(6)); }), expected) << name;
    }
}

TEST(FirmwareImage, DigestCoversEveryByteOfTheFile)
{
    const QByteArray original = fwtest::image("long");
    const QByteArray digest = readFirmwareImage(original).sha256;
    ASSERT_EQ(digest.size(), 32);
    // Copies the bytes into a buffer of its own, so equal digests depend on the content and not on
    // shared storage.
    QByteArray sameBytes(original.constData(), original.size());
    EXPECT_EQ(readFirmwareImage(sameBytes).sha256, digest);

    for (int at = 0; at < original.size(); ++at) {
        if (at == 4 || at == 5)
            continue;  // the format version: such a file does not read at all
        // A fresh copy in each round keeps the change to one byte, and flipping its lowest bit
        // makes sure that the byte differs.
        QByteArray changed = original;
        changed[at] = static_cast<char>(changed.at(at) ^ 0x01);
        EXPECT_NE(readFirmwareImage(changed).sha256, digest) << "byte " << at;
    }
}

TEST(ByteCursor, ReadsUnsignedBigEndianValuesInTurn)
{
    // 17 bytes, taken as 4 + 2 + 8 + 1 and then 2. Several values have their top bit set, so a
    // reader that extended the sign would give a different number.
    const QByteArray bytes = QByteArray::fromHex("00ab12cd" "ffff" "8000000000000001" "fe" "0102");
    ByteCursor cursor(bytes);
    EXPECT_EQ(readBigEndian32(cursor), 0x00ab12cdu);
    EXPECT_EQ(readBigEndian16(cursor), 0xffffu);
    EXPECT_EQ(readBigEndian64(cursor), 0x8000000000000001ull);
    EXPECT_EQ(readByte(cursor), 0xfeu);
    EXPECT_EQ(cursor.remaining(), 2);
    // Four bytes are asked for and two remain. The failed read must not move the cursor, since the
    // next line still expects both bytes.
    EXPECT_EQ(failureOf([&] { readBigEndian32(cursor); }), "other: Wrong data");
    EXPECT_EQ(readBlock(cursor, 2), QByteArray::fromHex("0102"));
    // At the end of the data a block of length 0 still succeeds, while each integer read fails.
    EXPECT_EQ(readBlock(cursor, 0), QByteArray());
    EXPECT_EQ(failureOf([&] { readByte(cursor); }), "other: Wrong data");
    EXPECT_EQ(failureOf([&] { readBigEndian16(cursor); }), "other: Wrong data");
    EXPECT_EQ(failureOf([&] { readBigEndian64(cursor); }), "other: Wrong data");
}

}  // namespace
