// Firmware images made by python's struct and signed by openssl with Debian's
// GOST engine: the software signature check against the token's
// verification key agrees with the token module's own check, and writing
// images to a token.
#include "token/classes/tests/class_test_support.h"
#include "testing/tokens/token_fixtures.h"
#include "files/firmware_image.h"
#include "token/classes/user_token.h"
#include "token/exceptions.h"
#include "token/tests/expect_failure.h"
#include "token/token_constants.h"
#include "token/token_settings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using classtest::bus;
using classtest::openToken;
using pkitest::thrownText;

// No monitor runs here, so the tests make their token objects themselves with openToken, after the
// bus token exists.
const auto *const kProcess = vltokentest::installTokenProcess({/*startMonitor=*/false});

const char kRefused[] = "vl_crypt_ec_verify failed: 11";

// The token module's verdict on what was written: the firmware check that
// starts with the restart after the write.
CK_ULONG checkAfterRestart(const std::string &busSerial, UserToken &token)
{
    // The restart starts the check, and the token must be present again before its status can be
    // read. objectAttribute reads on a session of its own, so this does not depend on the token
    // object's session.
    token.restart(tokensettings::defaultAdminPin());
    vltokentest::waitUntil([&] { return bus().bus().token(busSerial)->present(tokenbus::nowMs()); });
    const QByteArray status = classtest::objectAttribute(token.slotId(), tokenconst::firmwareCheckFeatureTemplate(),
                                                         CKA_VL_FIRMWARE_STATUS);
    CK_ULONG value = 0;
    // A missing feature object gives an empty array; the size test then leaves the status at 0
    // instead of copying bytes that are not there.
    if (status.size() == sizeof value)
        std::memcpy(&value, status.constData(), sizeof value);
    return value;
}

// One variation of a correctly signed image: the lowest bit of the byte at changedOffset is
// flipped, and accepted tells whether the signature must still verify.
struct ImageCase {
    const char *what;
    int changedOffset;  // -1: unchanged
    bool accepted;
};

TEST(FirmwarePeer, SignaturesMadeByOpensslVerifyUnlessTheSignedPartChanged)
{
    bus().create("0F100001", {"--verification-key", vltokentest::firmwareVerificationKey()});
    auto token = openToken<UserToken>("0F100001");
    const QByteArray signedImage = vltokentest::makeSignedFirmwareImage();
    const ImageCase cases[] = {
        {"as signed", -1, true},
        {"CRC changed (outside the signed part)", 1, true},
        {"header word before the signature changed", 8, true},
        {"payload byte flipped", kFirmwareHeaderSize + 10, false},
        {"timestamp changed", kFirmwareSignedPartOffset + 7, false},
        {"last byte changed", signedImage.size() - 1, false},
        {"signature changed", kFirmwareSignatureOffset + 3, false},
    };
    // Each case starts from a fresh copy, so changes do not add up. With offset 8 only byte 8
    // differs from the signed image, and XOR with 1 makes sure that it does differ.
    for (const ImageCase &c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bytes = signedImage;
        if (c.changedOffset >= 0)
            bytes[c.changedOffset] = static_cast<char>(bytes[c.changedOffset] ^ 0x01);
        // Reading stands outside the caught call: all the changed images must still parse, so that
        // a refusal can come only from the signature check.
        const FirmwareImage image = readFirmwareImage(bytes);
        EXPECT_EQ(thrownText<VlCryptException>([&] { token->verifyFirmwareSignature(image); }),
                  c.accepted ? "no exception" : kRefused);
    }
    // An image without payload is signed over the rest of its header.
    const FirmwareImage empty = readFirmwareImage(vltokentest::makeSignedFirmwareImage({0}));
    // Makes sure the argument 0 really gave an image without payload, or the next check would
    // prove nothing new.
    EXPECT_TRUE(empty.payload.isEmpty());
    EXPECT_NO_THROW(token->verifyFirmwareSignature(empty));
}

TEST(FirmwarePeer, ATokenWithoutAKnownVerificationKeyRefusesEveryImage)
{
    // Created without a verification key. The image itself is correctly signed, so the refusal
    // comes from the token's side, and its text differs from kRefused.
    bus().create("0F100002");
    auto token = openToken<UserToken>("0F100002");
    const FirmwareImage image = readFirmwareImage(vltokentest::makeSignedFirmwareImage());
    EXPECT_EQ(thrownText<VlCryptException>([&] { token->verifyFirmwareSignature(image); }),
              "Incorrect Gost3410 paramset");
}

TEST(FirmwarePeer, TheTokensOwnCheckAgreesOnWrittenImages)
{
    const QByteArray signedImage = vltokentest::makeSignedFirmwareImage({512});
    QByteArray changedCrc = signedImage;
    // The first byte lies outside the signed part, so this image must still pass the token's
    // check, while the flipped payload byte below must make it fail.
    changedCrc[0] = static_cast<char>(changedCrc[0] ^ 0x5A);
    QByteArray flipped = signedImage;
    flipped[kFirmwareHeaderSize + 100] = static_cast<char>(flipped[kFirmwareHeaderSize + 100] ^ 0x01);
    // Both cases write a good image first and the changed one second, so the status shows that one
    // bad image among several is enough to fail the check.
    struct Case {
        const char *serial;
        std::vector<QByteArray> images;
        CK_ULONG status;
    } cases[] = {
        {"0F100003", {signedImage, changedCrc}, VL_FIRMWARE_CHECK_PASSED},
        {"0F100004", {signedImage, flipped}, VL_FIRMWARE_CHECK_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.serial);
        bus().create(c.serial, {"--verification-key", vltokentest::firmwareVerificationKey(), "--firmware-check",
                                "verify", "--restart-delay", "200"});
        auto token = openToken<UserToken>(c.serial);
        std::vector<FirmwareImage> images;
        for (const QByteArray &bytes : c.images)
            images.push_back(readFirmwareImage(bytes));
        token->updateFirmware(images);
        // A successful write keeps the session usable, in contrast to the failed write in the next
        // test.
        EXPECT_TRUE(token->hasLiveSession());
        EXPECT_EQ(checkAfterRestart(c.serial, *token), c.status);
    }
}

TEST(FirmwarePeer, AFailedWriteLeavesTheTokenWithoutASession)
{
    bus().create("0F100005");
    auto token = openToken<UserToken>("0F100005");
    const FirmwareImage image = readFirmwareImage(vltokentest::makeSignedFirmwareImage());
    // Makes one write fail with CKR_DEVICE_ERROR, which is the 0x30 in the expected text. The
    // later write gets 0x20 instead, so the injected error must be used up by then.
    bus().fail("0F100005", "C_EX_SlotManage:133", CKR_DEVICE_ERROR, 1);
    EXPECT_EQ(thrownText<Pkcs11Exception>([&] { token->updateFirmware({image}); }), "C_EX_SlotManage failed: 0x30");
    EXPECT_FALSE(token->hasLiveSession());
    // The failed write left no session, so one has to be opened before the next write can reach
    // the token.
    token->reopenSession();
    // The token itself refuses an image of another format version.
    FirmwareImage other = image;
    other.fileData[5] = 2;
    EXPECT_EQ(thrownText<Pkcs11Exception>([&] { token->updateFirmware({other}); }), "C_EX_SlotManage failed: 0x20");
    token->reopenSession();
    // An empty list of images is accepted and leaves the reopened session alive.
    EXPECT_NO_THROW(token->updateFirmware({}));
    EXPECT_TRUE(token->hasLiveSession());
}

}  // namespace
