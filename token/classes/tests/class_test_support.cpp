/*
 * Reads and logs in to tokens through the PKCS#11 function list, so that tests can look at a token
 * apart from the object under test. Each helper that needs a session opens its own and closes it
 * on return. LogMark works on the global action log instead: it remembers the line count at its
 * construction and later returns what was appended after it.
 */
#include "token/classes/tests/class_test_support.h"

#include "services/action_log.h"
#include "token/pkcs11_module.h"

namespace classtest {

namespace {

constexpr int kTimestampLength = 15;  // "[HH:mm:ss:zzz] "

struct OwnSession {
    explicit OwnSession(CK_SLOT_ID slot)
    {
        functionList->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &handle);
    }
    ~OwnSession() { functionList->C_CloseSession(handle); }
    CK_SESSION_HANDLE handle = 0;
};

}  // namespace

LogMark::LogMark() : mark_(ActionLog::instance().lines().size())
{
}

QStringList LogMark::newTexts() const
{
    QStringList texts;
    const QStringList lines = ActionLog::instance().lines();
    for (int i = mark_; i < lines.size(); ++i)
        texts.push_back(lines[i].mid(kTimestampLength));
    return texts;
}

CK_RV loginOnOwnSession(CK_SLOT_ID slot, CK_USER_TYPE user, const std::string &pin)
{
    OwnSession session(slot);
    const CK_RV rv = functionList->C_Login(session.handle, user,
                                           reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin.data())),
                                           static_cast<CK_ULONG>(pin.size()));
    // PKCS#11 shares the login state among an application's sessions on a token, so logging out
    // only after this login succeeded leaves a login made by another session in place.
    if (rv == CKR_OK)
        functionList->C_Logout(session.handle);
    return rv;
}

std::string tokenLabel(CK_SLOT_ID slot)
{
    CK_TOKEN_INFO info{};
    functionList->C_GetTokenInfo(slot, &info);
    std::string label(reinterpret_cast<const char *>(info.label), sizeof info.label);
    // The label is padded with blanks and has no terminator. For a label of blanks only the search
    // gives npos, npos + 1 is 0, and the whole string is erased.
    label.erase(label.find_last_not_of(' ') + 1);
    return label;
}

QByteArray objectAttribute(CK_SLOT_ID slot, std::vector<CK_ATTRIBUTE> objectTemplate, CK_ATTRIBUTE_TYPE type)
{
    OwnSession session(slot);
    const std::vector<CK_OBJECT_HANDLE> found = findObjects(session.handle, objectTemplate, 1);
    if (found.empty())
        return QByteArray();
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    // With a null pValue the call reports only the length; the second call fills a buffer of that
    // size.
    if (functionList->C_GetAttributeValue(session.handle, found.front(), &attribute, 1) != CKR_OK)
        return QByteArray();
    QByteArray value(static_cast<int>(attribute.ulValueLen), '\0');
    attribute.pValue = value.data();
    functionList->C_GetAttributeValue(session.handle, found.front(), &attribute, 1);
    return value;
}

CK_OBJECT_HANDLE firstObject(CK_SLOT_ID slot, std::vector<CK_ATTRIBUTE> objectTemplate)
{
    OwnSession session(slot);
    const std::vector<CK_OBJECT_HANDLE> found = findObjects(session.handle, objectTemplate, 1);
    return found.empty() ? 0 : found.front();
}

size_t objectCount(CK_SLOT_ID slot, std::vector<CK_ATTRIBUTE> objectTemplate)
{
    OwnSession session(slot);
    return findObjects(session.handle, objectTemplate, 100).size();
}

}  // namespace classtest
