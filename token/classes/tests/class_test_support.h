#pragma once
// Helpers the token-class tests share on top of testing/tokens.
#include "testing/tokens/private_token_bus.h"
#include "testing/tokens/token_process.h"
#include "token/classes/token.h"

#include <QStringList>

#include <memory>
#include <string>

namespace classtest {

// The token bus of the program's TokenProcess.
inline vltokentest::PrivateTokenBus &bus()
{
    return vltokentest::TokenProcess::current().tokens();
}

// A token object of class T on the bus token's slot, made directly (as the
// monitor would).
template <typename T>
std::shared_ptr<T> openToken(const std::string &busSerial)
{
    auto &bus = vltokentest::TokenProcess::current().tokens();
    return std::make_shared<T>(bus.slotOf(busSerial), vltokentest::decimalSerial(busSerial));
}

// The global log's lines appended after the mark was taken, without their
// time stamps.
class LogMark {
public:
    LogMark();
    QStringList newTexts() const;
    bool contains(const QString &text) const { return newTexts().contains(text); }

private:
    int mark_;
};

// A login on a session of the test's own; the library's answer. The session
// is closed again (which ends the login when it was the token's last).
CK_RV loginOnOwnSession(CK_SLOT_ID slot, CK_USER_TYPE user, const std::string &pin);

// The token's label as C_GetTokenInfo gives it, blanks trimmed.
std::string tokenLabel(CK_SLOT_ID slot);

// The value of an attribute of the first object matching the template, read
// on a session of the test's own; empty when nothing matches.
QByteArray objectAttribute(CK_SLOT_ID slot, std::vector<CK_ATTRIBUTE> objectTemplate, CK_ATTRIBUTE_TYPE type);
// The handle of the first object matching the template, 0 when none does.
CK_OBJECT_HANDLE firstObject(CK_SLOT_ID slot, std::vector<CK_ATTRIBUTE> objectTemplate);
// How many objects match the template (a public session sees public objects).
size_t objectCount(CK_SLOT_ID slot, std::vector<CK_ATTRIBUTE> objectTemplate);

}  // namespace classtest
