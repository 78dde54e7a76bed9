// OpenSC's pkcs11-tool drives the module as an independent client; a
// signature it makes is verified by OpenSSL with Debian's GOST engine in a
// separate process.
#include "peer_fixture.h"
#include "testing/hex.h"

#include <sstream>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds one DER element: tag, length, body. Lengths below 128 take one byte, those up to 255 take
// 0x81 and a byte, larger ones 0x82 and two bytes, high byte first; so a 128-byte key value begins
// 04 81 80, while a 64-byte one begins 04 40. The two length bytes limit a body to 65535 bytes.
Bytes tlv(std::uint8_t tag, const Bytes &body) {
    Bytes out{tag};
    const std::size_t n = body.size();
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// SubjectPublicKeyInfo of a GOST R 34.10-2012 key: the token's CKA_VALUE
// (x || y little-endian) inside an OCTET STRING, as OpenSSL's GOST side reads it.
Bytes gostSpki(const Bytes &paramsetDer, const Bytes &value) {
    // x and y take 64 bytes apiece in the larger key. Any other size is treated as the smaller
    // key, so the caller checks the size first.
    const bool big = value.size() == 128;
    const Bytes alg = tlv(0x06, big ? Bytes{0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x02}
                                    : Bytes{0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x01});
    Bytes params = paramsetDer;
    // The smaller key's parameters hold a second OBJECT IDENTIFIER after the parameter set; the
    // larger key's hold the parameter set alone.
    if (!big) params = cat({params, tlv(0x06, {0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02})});
    const Bytes algorithm = tlv(0x30, cat({alg, tlv(0x30, params)}));
    // The zero byte is the BIT STRING's count of unused bits; the OCTET STRING with the key
    // follows it.
    return tlv(0x30, cat({algorithm, tlv(0x03, cat({Bytes{0}, tlv(0x04, value)}))}));
}

// The VALUE of the public key with the given CKA_ID in `pkcs11-tool -O` output.
Bytes publicValue(const std::string &listing, const std::string &id) {
    // Relies on the listing giving an object's VALUE before its ID: the hex is gathered in current
    // and kept once the ID line turns out to match. With no match the hex stays empty.
    std::istringstream in(listing);
    std::string line, hex, current;
    bool inPublic = false, inValue = false;
    while (std::getline(in, line)) {
        // A new object's heading drops whatever was gathered, so a value cannot be taken for the
        // key of the next object.
        if (line.find("Object;") != std::string::npos) {
            inPublic = line.find("Public Key Object") != std::string::npos;
            current.clear();
            inValue = false;
        }
        auto v = line.find("VALUE:");
        if (inPublic && v != std::string::npos) {
            current = line.substr(v + 6);
            inValue = true;
            continue;
        }
        // A long value runs over several lines; those after the first carry no colon. The first
        // line with a colon ends the value and goes on to the check below, as it may be the ID
        // line itself.
        if (inValue && line.find(':') == std::string::npos) {
            current += line;
            continue;
        }
        inValue = false;
        // The id may stand anywhere after "ID:", so ids used together must not contain one
        // another, as 01 and 02 do not.
        auto idPos = line.find("ID:");
        if (inPublic && idPos != std::string::npos && line.substr(idPos + 3).find(id) != std::string::npos)
            hex = current;
    }
    return vltest::fromHex(hex);
}

class Pkcs11ToolPeer : public vlp11test::PeerTest {
protected:
    vltest::ProcessResult tool(std::vector<std::string> args) {
        args.insert(args.begin(), {"pkcs11-tool", "--module", module});
        return run(args);
    }
};

TEST_F(Pkcs11ToolPeer, ListsSlotsAndTokens) {
    auto slots = tool({"-L"});
    ASSERT_EQ(0, slots.exitCode) << slots.err;
    EXPECT_NE(std::string::npos, slots.out.find("VL token reader 00C0FFEE"));
    EXPECT_NE(std::string::npos, slots.out.find("Peer token"));
    EXPECT_NE(std::string::npos, slots.out.find("serial num         : 00C0FFEE"));
    auto tokens = tool({"-T"});
    ASSERT_EQ(0, tokens.exitCode) << tokens.err;
    EXPECT_NE(std::string::npos, tokens.out.find("Peer token"));
    EXPECT_EQ(std::string::npos, tokens.out.find("Away"));  // unplugged: no token to show
}

TEST_F(Pkcs11ToolPeer, LogsInWritesAndReadsObjectsAndDrawsRandomBytes) {
    // The wrong PIN goes first, so the login below also shows that one refused try does not block
    // the token.
    auto wrong = tool({"--login", "--pin", "00000000", "-O"});
    EXPECT_NE(0, wrong.exitCode);
    EXPECT_NE(std::string::npos, wrong.err.find("CKR_PIN_INCORRECT"));

    vltest::writeFile(tmp.file("payload"), "business systems");
    // The tool gets bare file names while the test uses tmp.file(): both must mean the same
    // directory.
    auto write = tool({"--login", "--pin", "12345678", "--write-object", "payload", "--type", "data", "--label", "BSL"});
    ASSERT_EQ(0, write.exitCode) << write.err;
    // Read back with no login: the object was written without --private, so a public session must
    // find it.
    auto read = tool({"--read-object", "--type", "data", "--label", "BSL", "-o", "back"});
    ASSERT_EQ(0, read.exitCode) << read.err;
    EXPECT_EQ("business systems", vltest::readFile(tmp.file("back")));

    auto random = tool({"--generate-random", "48", "-o", "random"});
    ASSERT_EQ(0, random.exitCode) << random.err;
    EXPECT_EQ(48u, vltest::readFile(tmp.file("random")).size());
}

TEST_F(Pkcs11ToolPeer, SignaturesOfGeneratedKeysVerifyWithOpenSslsGostEngine) {
    // The mechanism and the digest must fit the key's size: the digest signed and the one OpenSSL
    // computes when verifying have to be the same.
    struct Case {
        const char *keyType, *id, *mechanism, *digest;
    } cases[] = {
        {"GOSTR3410-2012-256:B", "01", "GOSTR3410", "-md_gost12_256"},
        {"GOSTR3410-2012-512:A", "02", "GOSTR3410_512", "-md_gost12_512"},
    };
    vltest::writeFile(tmp.file("data"), "a message for the bank");
    for (const auto &c : cases) {
        auto gen = tool({"--login", "--pin", "12345678", "--keypairgen", "--key-type", c.keyType, "--id", c.id,
                         "--label", std::string("key ") + c.id, "--usage-sign"});
        ASSERT_EQ(0, gen.exitCode) << gen.err;

        // These mechanisms sign a ready digest, not the message, so OpenSSL hashes the data first.
        // -binary matters: the hexadecimal text would be twice as long as the digest.
        auto digest = vltest::runOpenssl(vltest::gostPeerOpensslConf(),
                                         {"dgst", c.digest, "-binary", "-out", tmp.file(std::string("digest") + c.id),
                                          tmp.file("data")});
        ASSERT_EQ(0, digest.exitCode) << digest.err;
        auto sign = tool({"--login", "--pin", "12345678", "--sign", "-m", c.mechanism, "--id", c.id, "-i",
                          std::string("digest") + c.id, "-o", std::string("sig") + c.id});
        ASSERT_EQ(0, sign.exitCode) << sign.err;

        // In the second round the token holds both key pairs, which is why the value is picked by
        // id.
        auto listing = tool({"--login", "--pin", "12345678", "-O"});
        ASSERT_EQ(0, listing.exitCode) << listing.err;
        const Bytes value = publicValue(listing.out, c.id);
        // Two coordinates of 32 bytes make 64, two of 64 make 128. A value missing from the
        // listing or cut short stops the test here, with the listing shown, before a malformed key
        // reaches OpenSSL.
        ASSERT_EQ(std::string(c.id) == "01" ? 64u : 128u, value.size()) << listing.out;
        // Complete DER elements, with tag 06 and length 7 or 9 already in place, so gostSpki puts
        // them in without another tlv().
        const Bytes paramset = std::string(c.id) == "01"
                                   ? Bytes{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01}
                                   : Bytes{0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x01};
        const Bytes spki = gostSpki(paramset, value);
        vltest::writeFile(tmp.file(std::string("pub") + c.id), std::string(spki.begin(), spki.end()));

        // Verification takes the message itself, not the digest file: OpenSSL hashes it again with
        // the same algorithm.
        auto verify = vltest::runOpenssl(vltest::gostPeerOpensslConf(),
                                         {"dgst", c.digest, "-verify", tmp.file(std::string("pub") + c.id), "-keyform",
                                          "DER", "-signature", tmp.file(std::string("sig") + c.id), tmp.file("data")});
        EXPECT_EQ(0, verify.exitCode) << c.keyType << ": " << verify.out << verify.err;
        EXPECT_NE(std::string::npos, verify.out.find("Verified OK")) << verify.out;
    }
    // The same signature over other data fails: the peer really checks.
    vltest::writeFile(tmp.file("other"), "another message");
    // Uses the key and signature files the first round left in tmp, so the message is all that
    // differs from the check that passed.
    auto wrong = vltest::runOpenssl(vltest::gostPeerOpensslConf(),
                                    {"dgst", "-md_gost12_256", "-verify", tmp.file("pub01"), "-keyform", "DER",
                                     "-signature", tmp.file("sig01"), tmp.file("other")});
    EXPECT_NE(0, wrong.exitCode);
}

}  // namespace
