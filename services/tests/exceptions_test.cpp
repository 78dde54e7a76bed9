/*
 * Checks the exact texts of the service exceptions, which end up in logs and messages.
 * ConnectionException takes its code from the calling thread's last error, so that has to be set
 * before the exception is made; the other types get everything through their arguments.
 */
#include "services/exceptions.h"
#include "services/last_error.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The code is padded to eight digits: 536 is 0x218 and prints as 0x00000218. Zero is printed like
// any other code.
TEST(ConnectionException, TextCarriesTheThreadsLastErrorAsEightHexDigits)
{
    struct Case {
        std::uint32_t lastError;
        const char *call;
        const char *text;
    };
    const Case cases[] = {
        {0x6D, "ReadFile", "ReadFile error: 0x0000006d\n"},
        {2, "CreateFile", "CreateFile error: 0x00000002\n"},
        {536, "WriteFile", "WriteFile error: 0x00000218\n"},
        {0, "SetNamedPipeHandleState", "SetNamedPipeHandleState error: 0x00000000\n"},
        {0xDEADBEEF, "CreateNamedPipe", "CreateNamedPipe error: 0xdeadbeef\n"},
    };
    for (const Case &c : cases) {
        setLastErrorCode(c.lastError);
        const ConnectionException e(c.call);
        EXPECT_STREQ(e.what(), c.text);
        // The catcher still reads the failure's code.
        EXPECT_EQ(lastErrorCode(), c.lastError);
        // Clearing the code before copying shows that a copy keeps its text and does not read the
        // last error again.
        setLastErrorCode(0);
        EXPECT_STREQ(ConnectionException(e).what(), c.text) << "the text is fixed at construction";
    }
}

// A new thread starts with code 0, whatever its creator has set, and building an exception there
// leaves the creator's 0x6D alone.
TEST(ConnectionException, LastErrorBelongsToTheCallingThread)
{
    setLastErrorCode(0x6D);
    std::string otherThreadsText;
    std::thread([&] { otherThreadsText = ConnectionException("ReadFile").what(); }).join();
    EXPECT_EQ(otherThreadsText, "ReadFile error: 0x00000000\n");
    EXPECT_EQ(lastErrorCode(), 0x6Du);
    setLastErrorCode(0);
}

// RegException prints its code without padding, so 5 gives 0x5. Storing the errors as
// std::runtime_error slices off the derived part, so the texts match only if they are held by that
// base class.
TEST(ServiceExceptions, RegistryAndMessageTexts)
{
    struct Case {
        std::runtime_error error;
        const char *text;
    };
    const Case cases[] = {
        {RegException(5, "RegDeleteKeyA"), "RegDeleteKeyA failed: 0x5"},
        {RegException(2, "RegOpenKeyExA(HKEY_CURRENT_USER)"), "RegOpenKeyExA(HKEY_CURRENT_USER) failed: 0x2"},
        {RegException(0xABCDEF01, "RegEnumKeyExA"), "RegEnumKeyExA failed: 0xabcdef01"},
        {RegException(0, "RegQueryValueExA"), "RegQueryValueExA failed: 0x0"},
        {PrintException("OpenPrinterW failed: 1801"), "OpenPrinterW failed: 1801"},
        {SettingsException("Для работы программы необходим файл конфигурации settings.ini"),
         "Для работы программы необходим файл конфигурации settings.ini"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(c.error.what(), c.text);
}

}  // namespace
