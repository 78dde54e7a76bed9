/*
 * Keeps a token bus in a temporary folder, points the process environment at it and drives it by
 * running the vltoken command. The methods that change the bus build an argument list and hand it
 * to vltoken(), which turns a failed run into an exception, while slotOf() reads the bus through
 * the handle opened in the constructor.
 */
#include "testing/tokens/private_token_bus.h"

#include "testing/paths.h"
#include "testing/process.h"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

namespace vltokentest {

QString decimalSerial(const std::string &busSerial)
{
    return QString::fromStdString(tokenbus::decimalSerial(busSerial));
}

PrivateTokenBus::PrivateTokenBus() : busDir_(tmp_.file("bus")), runtimeDir_(tmp_.file("runtime"))
{
    // The XDG rules want a runtime directory that only its owner can enter, hence 0700.
    mkdir(runtimeDir_.c_str(), 0700);
    setenv(tokenbus::kBusEnvironmentVariable, busDir_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
    bus_ = tokenbus::Bus::open(busDir_);
}

PrivateTokenBus::~PrivateTokenBus()
{
    // The handle is closed while the folder still exists; tmp_ is destroyed only after this body.
    bus_.reset();
    unsetenv(tokenbus::kBusEnvironmentVariable);
    unsetenv("XDG_RUNTIME_DIR");
}

std::string PrivateTokenBus::vltoken(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {vltest::buildDir() + "/vltoken"};
    argv.insert(argv.end(), args.begin(), args.end());
    vltest::ProcessOptions options;
    options.env[tokenbus::kBusEnvironmentVariable] = busDir_;
    const vltest::ProcessResult result = vltest::runProcess(argv, options);
    if (result.exitCode != 0)
        throw std::runtime_error("vltoken " + (args.empty() ? std::string() : args.front()) + " failed: "
                                 + result.err);
    return result.out;
}

void PrivateTokenBus::create(const std::string &serial, const std::vector<std::string> &options)
{
    std::vector<std::string> args = {"create", "--serial", serial};
    args.insert(args.end(), options.begin(), options.end());
    vltoken(args);
}

void PrivateTokenBus::plug(const std::string &serial)
{
    vltoken({"plug", serial});
}

void PrivateTokenBus::unplug(const std::string &serial)
{
    vltoken({"unplug", serial});
}

void PrivateTokenBus::restart(const std::string &serial, int delayMs)
{
    // Zero is passed on as "--delay 0"; only a negative value leaves the option out.
    if (delayMs < 0)
        vltoken({"restart", serial});
    else
        vltoken({"restart", serial, "--delay", std::to_string(delayMs)});
}

void PrivateTokenBus::fail(const std::string &serial, const std::string &function, unsigned long code, int times)
{
    // The code travels in decimal, so 0xA0 becomes "160".
    std::vector<std::string> args = {"fail", serial, function, std::to_string(code)};
    if (times > 0) {
        args.push_back("--times");
        args.push_back(std::to_string(times));
    }
    vltoken(args);
}

void PrivateTokenBus::clearFailures()
{
    vltoken({"clear-failures"});
}

unsigned long PrivateTokenBus::slotOf(const std::string &serial)
{
    // An unknown serial throws, so a caller cannot mistake some number for a real slot.
    const auto token = bus_->token(serial);
    if (!token)
        throw std::runtime_error("no token " + serial + " on the bus");
    return token->slot;
}

std::string PrivateTokenBus::list()
{
    return vltoken({"list"});
}

}  // namespace vltokentest
