// Who may set what: the marks that vouch for an object, attributes that do
// not belong to it, what key generation records itself, keys used for the
// wrong half of an operation, context-specific logins and search templates
// that name a secret.
#include "module_fixture.h"

namespace vlp11test {
namespace {

// The tests below expect CKR_ATTRIBUTE_TYPE_INVALID wherever this type turns up: on creation, in
// either generation template, in a change, in a read and in a derivation template.
constexpr CK_ATTRIBUTE_TYPE kUnknownType = 0x7FFFFFF0UL;
const std::string kDer = "\x30\x03\x02\x01\x01";
// Named objects and not literals, because a CK_ATTRIBUTE carries a pointer to its value: the value
// has to stay alive until the module call that reads the template returns.
const CK_ULONG kCertClass = CKO_CERTIFICATE, kDataClass = CKO_DATA, kX509 = CKC_X_509;

enum class Role { Public, User, Officer };

const char *name(Role r) { return r == Role::Public ? "public" : r == Role::User ? "user" : "officer"; }

// Fixture with one token and one read/write session that every helper works through. Each test
// begins with nobody logged in and picks its role with become(); the helpers hand back the raw
// CK_RV, so that a test can expect a refusal as easily as a success.
class AccessRulesTest : public ModuleTest {
protected:
    void SetUp() override {
        // The base set-up has to run first: it initialises the module that open() then calls.
        ModuleTest::SetUp();
        token = makeToken("A1");
        s = open(token.slot);
    }

    // Switches the role of the session. A fatal assertion in here ends only this helper, not the
    // test that called it; the test is marked as failed but runs on.
    void become(Role role) {
        // The answer is ignored on purpose: with nobody logged in, a logout is refused, and that
        // is fine. Without this step, going from user to officer would fail, since a token takes
        // no second role while another is logged in.
        p11->C_Logout(s);
        if (role == Role::User) {
            ASSERT_EQ(CKR_OK, login(s, CKU_USER, kUserPin));
        } else if (role == Role::Officer) {
            ASSERT_EQ(CKR_OK, login(s, CKU_SO, kSoPin));
        }
    }

    // A modifiable public certificate on the token, written by the officer.
    CK_OBJECT_HANDLE certificate() {
        // This role outlasts the helper: the caller is still the officer afterwards and must call
        // become() before it tests another role.
        become(Role::Officer);
        std::vector<CK_ATTRIBUTE> t = {attr(CKA_CLASS, kCertClass), attr(CKA_TOKEN, kTrue),
                                       attr(CKA_CERTIFICATE_TYPE, kX509), attr(CKA_VALUE, kDer)};
        CK_OBJECT_HANDLE h = 0;
        EXPECT_EQ(CKR_OK, p11->C_CreateObject(s, t.data(), t.size(), &h));
        return h;
    }

    // Returns only the verdict and drops the handle, so an object created successfully stays
    // behind. The template is taken by value because C_CreateObject wants a non-const pointer,
    // which also lets callers pass a braced list.
    CK_RV create(std::vector<CK_ATTRIBUTE> t) {
        CK_OBJECT_HANDLE h = 0;
        return p11->C_CreateObject(s, t.data(), static_cast<CK_ULONG>(t.size()), &h);
    }

    CK_RV set(CK_OBJECT_HANDLE o, std::vector<CK_ATTRIBUTE> t) {
        return p11->C_SetAttributeValue(s, o, t.data(), static_cast<CK_ULONG>(t.size()));
    }

    // A session key pair on CryptoPro A, with extra attributes for either half.
    CK_RV generate(std::vector<CK_ATTRIBUTE> pubExtra, std::vector<CK_ATTRIBUTE> privExtra,
                   CK_OBJECT_HANDLE *pub = nullptr, CK_OBJECT_HANDLE *priv = nullptr) {
        CK_MECHANISM m{CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
        std::vector<CK_ATTRIBUTE> pubT = {attr(CKA_GOSTR3410_PARAMS, kCryptoProA.data(), kCryptoProA.size())};
        // Not private, so that generation works in every role: writing a private object needs the
        // user logged in, and some tests generate as public or as the officer. With no CKA_TOKEN
        // in either template, both halves are session objects.
        std::vector<CK_ATTRIBUTE> privT = {attr(CKA_PRIVATE, kFalse)};
        // Extras are appended to the base attributes and do not replace them. A caller that passes
        // CKA_PRIVATE or the curve parameters again would send a template with the same type
        // twice.
        pubT.insert(pubT.end(), pubExtra.begin(), pubExtra.end());
        privT.insert(privT.end(), privExtra.begin(), privExtra.end());
        // Stand in for the handles a caller does not ask for, as C_GenerateKeyPair needs somewhere
        // to write both.
        CK_OBJECT_HANDLE a = 0, b = 0;
        return p11->C_GenerateKeyPair(s, &m, pubT.data(), pubT.size(), privT.data(), privT.size(), pub ? pub : &a,
                                      priv ? priv : &b);
    }

    tokenbus::TokenState token;
    CK_SESSION_HANDLE s = 0;
};

// Runs each mark through each role twice: once in the template of a new certificate, once as a
// change to a certificate made beforehand without any mark. The new certificate's template differs
// from the accepted one in certificate() only by the mark, so a refusal can come from nothing
// else.
TEST_F(AccessRulesTest, OnlyTheOfficerVouchesForAnObject) {
    const CK_OBJECT_HANDLE cert = certificate();
    const struct {
        const char *what;
        CK_ATTRIBUTE_TYPE mark;
        CK_RV publicOrUser, officer;  // on creation
    } marks[] = {
        {"trusted", CKA_TRUSTED, CKR_ATTRIBUTE_READ_ONLY, CKR_OK},
        {"trusted storage", CKA_VL_TRUSTED_STORAGE, CKR_ATTRIBUTE_READ_ONLY, CKR_OK},
        {"bank object", CKA_VL_BANK_OBJECT, CKR_ATTRIBUTE_READ_ONLY, CKR_OK},
        {"written by the workstation", CKA_VL_VENDOR_OBJECT, CKR_ATTRIBUTE_READ_ONLY, CKR_OK},
    };
    for (const auto &m : marks) {
        // The officer has to come last. For CKA_TRUSTED the officer's change succeeds and stays on
        // the shared certificate, so a public or user round after it would find the mark set and
        // fail the check that a refused change left no TRUE behind.
        for (Role role : {Role::Public, Role::User, Role::Officer}) {
            SCOPED_TRACE(std::string(m.what) + ", " + name(role));
            become(role);
            EXPECT_EQ(role == Role::Officer ? m.officer : m.publicOrUser,
                      create({attr(CKA_CLASS, kCertClass), attr(CKA_TOKEN, kTrue), attr(CKA_CERTIFICATE_TYPE, kX509),
                              attr(CKA_VALUE, kDer), attr(m.mark, kTrue)}));
            // Later changes: the officer may vouch with CKA_TRUSTED; the origin marks never change.
            const CK_RV later = role == Role::Officer && m.mark == CKA_TRUSTED ? CKR_OK : CKR_ATTRIBUTE_READ_ONLY;
            EXPECT_EQ(later, set(cert, {attr(m.mark, kTrue)}));
            if (later != CKR_OK) {
                // Compared as "not TRUE" and not as "FALSE", so a mark that is absent, and so has
                // no value to read, passes as well.
                EXPECT_NE(Bytes{1}, attribute(s, cert, m.mark));
            }
        }
    }
    // The data objects the workstation writes (CRLs, the business-system list) carry the same marks.
    become(Role::Public);
    // Only the claim is refused: the same template with the mark FALSE is accepted on the next
    // line, though nobody is logged in.
    EXPECT_EQ(CKR_ATTRIBUTE_READ_ONLY, create({attr(CKA_CLASS, kDataClass), attr(CKA_VL_BANK_OBJECT, kTrue)}));
    EXPECT_EQ(CKR_OK, create({attr(CKA_CLASS, kDataClass), attr(CKA_VL_BANK_OBJECT, kFalse)}));
    // There is no copy to carry a mark over.
    CK_OBJECT_HANDLE copy = 0;
    std::vector<CK_ATTRIBUTE> none = {attr(CKA_LABEL, std::string("copy"))};
    EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED, p11->C_CopyObject(s, cert, none.data(), 1, &copy));
}

// Generation is looser than creation here: C_CreateObject refuses CKA_VL_VENDOR_OBJECT as TRUE
// from the user, while C_GenerateKeyPair takes it from the user and the officer and refuses it
// only with nobody logged in. FALSE claims nothing and passes in every role.
TEST_F(AccessRulesTest, KeysGeneratedByTheUserMayCarryTheWorkstationMark) {
    for (Role role : {Role::Public, Role::User, Role::Officer}) {
        SCOPED_TRACE(name(role));
        become(role);
        EXPECT_EQ(role == Role::Public ? CKR_ATTRIBUTE_READ_ONLY : CKR_OK,
                  generate({attr(CKA_VL_VENDOR_OBJECT, kTrue)}, {attr(CKA_VL_VENDOR_OBJECT, kTrue)}));
        EXPECT_EQ(CKR_OK, generate({attr(CKA_VL_VENDOR_OBJECT, kFalse)}, {}));
    }
}

TEST_F(AccessRulesTest, AttributesThatDoNotBelongAreRefused) {
    become(Role::User);
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(CKR_OK, generate({}, {}, &pub, &priv));
    const CK_OBJECT_HANDLE data = createData(s, "data");
    const std::string any = "x";
    const CK_ULONG category = 2;
    const struct {
        const char *name;
        // Kept as a function so that nothing runs while the table is built. The calls happen one
        // by one in the loop below, which matters because several cases change the same private
        // key.
        std::function<CK_RV()> call;
        CK_RV expected;
    } cases[] = {
        {"unknown type on creation", [&] { return create({attr(CKA_CLASS, kDataClass), attr(kUnknownType, any)}); },
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"unknown type in the public template", [&] { return generate({attr(kUnknownType, any)}, {}); },
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"unknown type in the private template", [&] { return generate({}, {attr(kUnknownType, any)}); },
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"unknown type changed", [&] { return set(data, {attr(kUnknownType, any)}); }, CKR_ATTRIBUTE_TYPE_INVALID},
        {"signing by a public key", [&] { return generate({attr(CKA_SIGN, kTrue)}, {}); }, CKR_TEMPLATE_INCONSISTENT},
        {"verifying by a private key", [&] { return generate({}, {attr(CKA_VERIFY, kTrue)}); },
         CKR_TEMPLATE_INCONSISTENT},
        {"a category on a data object", [&] { return create({attr(CKA_CLASS, kDataClass), attr(CKA_CERTIFICATE_CATEGORY, category)}); },
         CKR_TEMPLATE_INCONSISTENT},
        {"signing added to a public key", [&] { return set(pub, {attr(CKA_SIGN, kTrue)}); }, CKR_TEMPLATE_INCONSISTENT},
        {"export flag on a public key", [&] { return set(pub, {attr(CKA_VL_EXPORTABLE, kFalse)}); },
         CKR_TEMPLATE_INCONSISTENT},
        {"export flag added as TRUE", [&] { return set(priv, {attr(CKA_VL_EXPORTABLE, kTrue)}); },
         CKR_ATTRIBUTE_READ_ONLY},
        {"export flag added as FALSE", [&] { return set(priv, {attr(CKA_VL_EXPORTABLE, kFalse)}); }, CKR_OK},
        {"export flag turned TRUE", [&] { return set(priv, {attr(CKA_VL_EXPORTABLE, kTrue)}); },
         CKR_ATTRIBUTE_READ_ONLY},
        {"a label changed", [&] { return set(priv, {attr(CKA_LABEL, any)}); }, CKR_OK},
    };
    // Table order is part of the test. The export flag is first refused as TRUE, then accepted as
    // FALSE, then refused as TRUE again, which shows that it cannot be raised either from its
    // state after generation or from an explicit FALSE.
    for (const auto &c : cases) EXPECT_EQ(c.expected, c.call()) << c.name;
    CK_RV rv;
    attribute(s, data, kUnknownType, &rv);
    EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID, rv);  // nothing was stored
    // The FALSE written in the middle case is still there, so the refused TRUE after it changed
    // nothing.
    EXPECT_EQ(Bytes{0}, attribute(s, priv, CKA_VL_EXPORTABLE));
    // Even FALSE is refused, as CKA_TRUSTED does not belong to a data object at all. Compare
    // CKA_VL_BANK_OBJECT, which does belong to one and is accepted there as FALSE.
    EXPECT_EQ(CKR_TEMPLATE_INCONSISTENT, create({attr(CKA_CLASS, kDataClass), attr(CKA_TRUSTED, kFalse)}));
}

TEST_F(AccessRulesTest, WhatKeyGenerationRecordsCannotBeGiven) {
    become(Role::User);
    // Differs from the mechanism generate() uses, so this value would be a false record if the
    // module took it over.
    const CK_ULONG mechanism = CKM_RSA_PKCS_KEY_PAIR_GEN;
    const std::vector<std::pair<const char *, CK_ATTRIBUTE>> records = {
        {"local", attr(CKA_LOCAL, kFalse)},
        {"always sensitive", attr(CKA_ALWAYS_SENSITIVE, kFalse)},
        {"never extractable", attr(CKA_NEVER_EXTRACTABLE, kFalse)},
        {"generation mechanism", attr(CKA_KEY_GEN_MECHANISM, mechanism)},
    };
    for (const auto &[what, a] : records) {
        EXPECT_EQ(CKR_ATTRIBUTE_READ_ONLY, generate({}, {a})) << what;
        // The other two records describe how a secret was kept and exist only for private and
        // secret keys, so the public template is tried with these two alone.
        if (a.type == CKA_LOCAL || a.type == CKA_KEY_GEN_MECHANISM) {
            EXPECT_EQ(CKR_ATTRIBUTE_READ_ONLY, generate({a}, {})) << what;
        }
    }
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(CKR_OK, generate({}, {}, &pub, &priv));
    // Nobody supplied this value: the module recorded it during generation. The changes below show
    // that the record cannot be rewritten later either.
    EXPECT_EQ(Bytes{1}, attribute(s, priv, CKA_LOCAL));
    EXPECT_EQ(CKR_ATTRIBUTE_READ_ONLY, set(priv, {attr(CKA_LOCAL, kFalse)}));
    EXPECT_EQ(CKR_ATTRIBUTE_READ_ONLY, set(priv, {attr(CKA_KEY_GEN_MECHANISM, mechanism)}));
}

TEST_F(AccessRulesTest, AKeyOfTheOtherHalfCannotDoTheOperation) {
    become(Role::User);
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(CKR_OK, generate({}, {}, &pub, &priv));
    const CK_OBJECT_HANDLE data = createData(s, "no key");
    CK_MECHANISM m{CKM_GOSTR3410, nullptr, 0};
    // The two kinds of refusal differ: a real key of the wrong half is "not permitted", while a
    // data object counts as no key at all and gets the same answer as a handle that names nothing.
    EXPECT_EQ(CKR_KEY_FUNCTION_NOT_PERMITTED, p11->C_SignInit(s, &m, pub));
    EXPECT_EQ(CKR_KEY_FUNCTION_NOT_PERMITTED, p11->C_VerifyInit(s, &m, priv));
    EXPECT_EQ(CKR_KEY_HANDLE_INVALID, p11->C_SignInit(s, &m, data));
    EXPECT_EQ(CKR_KEY_HANDLE_INVALID, p11->C_SignInit(s, &m, 0x3FFFFFFFUL));
    // Also shows that the refused calls above started nothing: an operation left open by one of
    // them would make this one fail as already active.
    EXPECT_EQ(CKR_OK, p11->C_SignInit(s, &m, priv));
}

TEST_F(AccessRulesTest, AContextSpecificLoginNeedsAnOperationToAuthorise) {
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, login(s, CKU_CONTEXT_SPECIFIC, kUserPin));
    EXPECT_EQ(CKR_USER_TYPE_INVALID, login(s, 7, kUserPin));
    become(Role::User);
    // Being logged in as the user is not enough: the answer is the same as before the login,
    // because no operation has been started yet.
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, login(s, CKU_CONTEXT_SPECIFIC, kUserPin));
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(CKR_OK, generate({}, {}, &pub, &priv));
    CK_MECHANISM m{CKM_GOSTR3410, nullptr, 0};
    ASSERT_EQ(CKR_OK, p11->C_SignInit(s, &m, priv));
    // A wrong PIN does not cancel the signature that is waiting: the right PIN is accepted next,
    // and C_Sign then completes without a new C_SignInit.
    EXPECT_EQ(CKR_PIN_INCORRECT, login(s, CKU_CONTEXT_SPECIFIC, "00000000"));
    EXPECT_EQ(CKR_OK, login(s, CKU_CONTEXT_SPECIFIC, kUserPin));
    Bytes digest(32, 0x5A), sig(64);
    CK_ULONG len = sig.size();
    EXPECT_EQ(CKR_OK, p11->C_Sign(s, digest.data(), digest.size(), sig.data(), &len));
    CK_SESSION_INFO info{};
    ASSERT_EQ(CKR_OK, p11->C_GetSessionInfo(s, &info));
    EXPECT_EQ(CKS_RW_USER_FUNCTIONS, info.state);  // the login itself is unchanged
}

// A derived key's template answers as the templates of created and generated objects do.
TEST_F(AccessRulesTest, DerivationTemplatesFollowTheSameRules) {
    become(Role::User);
    CK_OBJECT_HANDLE pubA = 0, privA = 0, pubB = 0, privB = 0;
    ASSERT_EQ(CKR_OK, generate({}, {}, &pubA, &privA));
    ASSERT_EQ(CKR_OK, generate({}, {}, &pubB, &privB));
    Bytes peer = attribute(s, pubB, CKA_VALUE), ukm(8, 0x01);
    // Points into peer and ukm and copies neither, so both must stay alive and unresized while any
    // derivation below uses it.
    CK_GOSTR3410_DERIVE_PARAMS params{CKD_NULL, peer.data(), peer.size(), ukm.data(), ukm.size()};
    CK_MECHANISM m{CKM_GOSTR3410_DERIVE, &params, sizeof params};
    const std::string any = "x";
    const CK_ULONG mechanism = CKM_GOSTR3410_KEY_PAIR_GEN;
    const struct {
        const char *name;
        CK_ATTRIBUTE extra;
        CK_RV expected;
    } cases[] = {
        {"unknown type", attr(kUnknownType, any), CKR_ATTRIBUTE_TYPE_INVALID},
        {"curve parameters on a secret key", attr(CKA_GOSTR3410_PARAMS, kCryptoProA.data(), kCryptoProA.size()),
         CKR_TEMPLATE_INCONSISTENT},
        {"a bank mark on a secret key", attr(CKA_VL_BANK_OBJECT, kTrue), CKR_TEMPLATE_INCONSISTENT},
        {"made on the token", attr(CKA_LOCAL, kTrue), CKR_ATTRIBUTE_READ_ONLY},
        {"its making", attr(CKA_KEY_GEN_MECHANISM, mechanism), CKR_ATTRIBUTE_READ_ONLY},
        {"trusted, from the user", attr(CKA_TRUSTED, kTrue), CKR_ATTRIBUTE_READ_ONLY},
        {"a label", attr(CKA_LABEL, any), CKR_OK},
    };
    const CK_ULONG secret = CKO_SECRET_KEY;
    for (const auto &c : cases) {
        std::vector<CK_ATTRIBUTE> t = {attr(CKA_CLASS, secret), c.extra};
        CK_OBJECT_HANDLE out = 0;
        // All cases share the same key, peer and mechanism. The label case succeeds, which proves
        // the derivation itself is sound and that the other answers come from the one extra
        // attribute.
        EXPECT_EQ(c.expected, p11->C_DeriveKey(s, &m, privA, t.data(), t.size(), &out)) << c.name;
    }
    CK_OBJECT_HANDLE out = 0;
    // The public half is refused as a base key just as C_SignInit refuses it, here without any
    // template to blame.
    EXPECT_EQ(CKR_KEY_FUNCTION_NOT_PERMITTED, p11->C_DeriveKey(s, &m, pubA, nullptr, 0, &out));
}

TEST_F(AccessRulesTest, ASecretInASearchTemplateMatchesNothing) {
    become(Role::User);
    CK_OBJECT_HANDLE pubA = 0, privA = 0, pubB = 0, privB = 0;
    ASSERT_EQ(CKR_OK, generate({}, {}, &pubA, &privA));
    ASSERT_EQ(CKR_OK, generate({}, {}, &pubB, &privB));
    // The same agreed key twice, once readable and once sensitive: the readable
    // one gives the right guess for the sensitive one.
    Bytes peer = attribute(s, pubB, CKA_VALUE), ukm(8, 0x01);
    CK_GOSTR3410_DERIVE_PARAMS params{CKD_NULL, peer.data(), peer.size(), ukm.data(), ukm.size()};
    CK_MECHANISM m{CKM_GOSTR3410_DERIVE, &params, sizeof params};
    const CK_ULONG secret = CKO_SECRET_KEY;
    CK_OBJECT_HANDLE readable = 0, sensitive = 0;
    std::vector<CK_ATTRIBUTE> open = {attr(CKA_CLASS, secret)};
    std::vector<CK_ATTRIBUTE> hidden = {attr(CKA_CLASS, secret), attr(CKA_SENSITIVE, kTrue)};
    // Both derivations use the same private key, peer value and ukm, so they agree on the same 32
    // bytes; only CKA_SENSITIVE sets the two objects apart.
    ASSERT_EQ(CKR_OK, p11->C_DeriveKey(s, &m, privA, open.data(), open.size(), &readable));
    ASSERT_EQ(CKR_OK, p11->C_DeriveKey(s, &m, privA, hidden.data(), hidden.size(), &sensitive));
    const Bytes guess = attribute(s, readable, CKA_VALUE);
    ASSERT_EQ(32u, guess.size());
    CK_RV rv;
    attribute(s, sensitive, CKA_VALUE, &rv);
    // Makes sure that the value really cannot be read directly; otherwise the search below would
    // prove nothing.
    ASSERT_EQ(CKR_ATTRIBUTE_SENSITIVE, rv);

    // The sensitive key holds this very value and still must not be found. If it were, a search
    // would confirm guesses about a value that C_GetAttributeValue refuses to give.
    EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>{readable},
              find(s, {attr(CKA_CLASS, secret), attr(CKA_VALUE, guess.data(), guess.size())}));
    // Searched by class alone, both keys turn up, so the sensitive one was missing above because
    // of the value in the template and not because the session cannot see it.
    EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{readable, sensitive}), find(s, {attr(CKA_CLASS, secret)}));
    // Private keys the same way, whatever the guess.
    const CK_ULONG priv = CKO_PRIVATE_KEY;
    EXPECT_TRUE(find(s, {attr(CKA_CLASS, priv), attr(CKA_VALUE, guess.data(), guess.size())}).empty());
}

}  // namespace
}  // namespace vlp11test
