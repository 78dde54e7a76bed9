// vltoken: creates and drives simulated tokens on the bus named by
// VLTOKEN_BUS, or else on the bus beside it that scripts/run.sh uses.
#include "platform/tokenbus/bus_database.h"
#include "platform/tokenbus/token_bus.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

// Turns one command line into one operation on the token bus, in two stages. parseRequest finds
// the command in kCommands, Options sorts the remaining arguments by that command's syntax, and a
// request builder checks the values and packs them into a Request. Only then does run open the bus
// and hand it to the request's act, whose result becomes the exit status. Errors travel as
// exceptions up to main, which gives a usage error, a folder without a bus and other failures
// their separate statuses.
const char *const kUsage =
    "usage: vltoken COMMAND [ARGS]\n"
    "Creates and drives simulated tokens on the token bus, the folder VLTOKEN_BUS names;\n"
    "when it is unset, the folder tokenbus beside vltoken (build/tokenbus, the bus of the\n"
    "workstation that scripts/run.sh starts), as vltoken then says.\n"
    "SERIAL is a token's serial as 1 to 8 hexadecimal digits (0B0D0001); the workstation's\n"
    "window shows the same number in 10 decimal digits (0185401345), and list shows both.\n"
    "N and MS (milliseconds) are decimal numbers, or hexadecimal after 0x.\n"
    "\n"
    "  create --serial SERIAL [OPTIONS]   a new token, plugged in, with the factory PINs\n"
    "      --label TEXT          token label, at most 32 bytes; RuvevInit makes it the\n"
    "                            administrator token\n"
    "      --user-pin PIN        user PIN, 1 to 32 bytes (default 12345678)\n"
    "      --so-pin PIN          administrator PIN, 1 to 32 bytes (default 87654321)\n"
    "      --so-pin-changed      the administrator PIN counts as changed from the factory one\n"
    "      --user-retries N      tries of the user PIN (default 10)\n"
    "      --so-retries N        tries of the administrator PIN (default 10)\n"
    "      --model supported|unknown\n"
    "                            supported (default): a user token, the model the\n"
    "                            initialisation and firmware pages work on; unknown: a\n"
    "                            token of another model, which those pages leave alone and\n"
    "                            the administrator-token page can prepare\n"
    "      --firmware-check pass|fail|verify|never|missing\n"
    "                            the token's check of written firmware: passes (default);\n"
    "                            fails; passes when every image verified with the token's\n"
    "                            verification key; never ends; the token has no such check\n"
    "      --firmware-check-delay MS   from the token's return until the check ends (default 0)\n"
    "      --restart-delay MS    how long a restart keeps the token away (default 1500)\n"
    "      --verification-key PARAMS_HEX:VALUE_HEX\n"
    "                            the firmware verification key: the DER of its parameter-set\n"
    "                            OID and its x||y (little-endian), in hexadecimal; without it\n"
    "                            the workstation writes no firmware image to the token\n"
    "                            (scripts/add-demo-tokens.sh makes user tokens with the key\n"
    "                            that verifies the demo image)\n"
    "      --unplugged           created unplugged\n"
    "  list                      a line per token: SERIAL, the serial as the window shows it,\n"
    "                            slot, present|restarting|unplugged, label\n"
    "  plug SERIAL | unplug SERIAL   a token plugged in starts, and checks a firmware image\n"
    "                            written since it last started, as a restart does\n"
    "  restart SERIAL [--delay MS]   away now, back after MS (default: its restart delay)\n"
    "  firmware                  a line per token: SERIAL, \"image pending\" while a written\n"
    "                            firmware image waits for the token's next start (plug,\n"
    "                            restart) or \"no image pending\", and the verdict of its last\n"
    "                            check of a written image: passed, failed, running, or\n"
    "                            \"no check\" (--firmware-check missing)\n"
    "  fail SERIAL|any FUNCTION[:MODE] CODE [--times N]\n"
    "                            the token's (any token's) calls of FUNCTION fail with CODE\n"
    "      FUNCTION              a PKCS#11 or vendor function: C_Login, C_CreateObject,\n"
    "                            C_DestroyObject, C_EX_SlotManage, ...\n"
    "      MODE                  for C_EX_SlotManage and C_EX_TokenManage: only the calls\n"
    "                            with that mode number fail (C_EX_SlotManage: 129 format,\n"
    "                            130 profile count, 133 firmware write, 134 verification key,\n"
    "                            135 restart; C_EX_TokenManage: 129 trusted roots)\n"
    "      CODE                  the CK_RV returned, a number other than 0, such as 0x30\n"
    "                            (CKR_DEVICE_ERROR) or 0xA0 (CKR_PIN_INCORRECT)\n"
    "      --times N             only the next N calls fail (default: every call until\n"
    "                            clear-failures)\n"
    "  clear-failures [SERIAL]   drops the failures set for the token (without SERIAL: all)\n"
    "  devices                   the device tree: id, parent id, present|phantom, class,\n"
    "                            instance id\n"
    "\n"
    "Only create makes a bus where there is none; every other command makes nothing.\n"
    "Exit status: 0 done; 1 refused or failed, saying why; 2 a command, option or value it\n"
    "does not take, told before the bus is looked for; 3 there is no bus in the folder (no\n"
    "folder, or no bus in it).\n";

// The exit status for a folder that holds no bus, which scripts tell apart
// from a failure: the first run makes the demo set there.
constexpr int kNoBusExitStatus = 3;

// Not derived from std::exception, so a handler for that type does not catch it: main needs its
// own handler for it, and that is what gives status 2 rather than 1.
struct UsageError {
    std::string what;
};

// The bus's own rule for a value, applied before the bus is looked for: what
// it refuses is a usage error.
template <typename Check>
auto asUsage(Check &&check) -> decltype(check()) {
    // Returns whatever check returns, void included, so the same wrapper serves normaliseSerial,
    // which yields a string, and checkTokenSpec, whose result is not used. Wrap only checks of
    // values: a BusError from work on an open bus must stay a BusError, or main would report it as
    // a usage error.
    try {
        return check();
    } catch (const tokenbus::BusError &e) {
        throw UsageError{e.what()};
    }
}

std::string serialArgument(const std::string &text) {
    return asUsage([&] { return tokenbus::normaliseSerial(text); });
}

// A number as --help gives it: decimal, or hexadecimal after 0x; no sign, no
// spaces, and a leading 0 does not make it octal.
unsigned long long toNumber(const std::string &text, const std::string &what, unsigned long long min,
                            unsigned long long max) {
    // A bare "0x" has only two characters, so it is not taken as hexadecimal; it is then read as
    // decimal and refused at the x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const unsigned base = hex ? 16 : 10;
    const auto bad = [&] { return UsageError{"bad " + what + ": " + text}; };
    if (digits.empty()) throw bad();
    unsigned long long v = 0;
    for (char c : digits) {
        // The ctype functions are defined only for unsigned char values and EOF, so a byte above
        // 127 in a signed char must be converted first.
        const unsigned char u = static_cast<unsigned char>(c);
        if (hex ? !std::isxdigit(u) : !std::isdigit(u)) throw bad();
        const unsigned d = std::isdigit(u) ? u - '0' : static_cast<unsigned>(std::tolower(u) - 'a' + 10);
        // Both limits are tested before the arithmetic they protect, so v never wraps, even when
        // max is the largest value of the type. With max 100000000 and "100000001", v is 10000000
        // before the last digit, which equals max / 10 and passes; v becomes 100000000, and the
        // digit 1 exceeds the 0 that is left, so the number is refused.
        if (v > max / base) throw bad();
        v *= base;
        if (d > max - v) throw bad();
        v += d;
    }
    if (v < min) throw bad();
    return v;
}

constexpr unsigned long long kLargestCount = 100000000;  // retries, delays, modes, --times

// The cast to int loses nothing because toNumber refuses anything above kLargestCount; that limit
// must stay within the range of int. min must not be negative, as its conversion to unsigned would
// make it huge and every text would be refused.
int toInt(const std::string &text, const std::string &what, int min = 0) {
    return static_cast<int>(toNumber(text, what, static_cast<unsigned long long>(min), kLargestCount));
}

std::vector<std::uint8_t> fromHex(const std::string &hex, const std::string &what) {
    std::vector<std::uint8_t> out;
    // An even length is what lets the loop below read two digits at a time without running past
    // the end. An empty string passes and gives an empty vector.
    if (hex.size() % 2) throw UsageError{"odd hex length in " + what};
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        // Both characters are checked before std::stoul sees them, because it is more lenient: it
        // would take "+5" as 5 and stop quietly after the 1 of "1g".
        for (std::size_t j = i; j < i + 2; ++j)
            if (!std::isxdigit(static_cast<unsigned char>(hex[j]))) throw UsageError{"bad hex in " + what};
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

bool contains(const std::vector<std::string> &names, const std::string &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// What a command takes besides its positional arguments: options of the form
// --name VALUE (the last one given counts) and bare flags.
struct Syntax {
    std::string command;
    std::vector<std::string> valueOptions;
    std::vector<std::string> flags;
};

// Each entry is the command, its options that take a value, then its bare flags. An entry only
// makes Options accept a name; the command's request builder must also read it, or it is accepted
// without effect. A new command needs a branch in parseRequest as well.
const Syntax kCommands[] = {
    {"create",
     {"--serial", "--label", "--user-pin", "--so-pin", "--user-retries", "--so-retries", "--model", "--firmware-check",
      "--firmware-check-delay", "--restart-delay", "--verification-key"},
     {"--so-pin-changed", "--unplugged"}},
    {"list", {}, {}},
    {"devices", {}, {}},
    {"firmware", {}, {}},
    {"fail", {"--times"}, {}},
    {"clear-failures", {}, {}},
    {"plug", {}, {}},
    {"unplug", {}, {}},
    {"restart", {"--delay"}, {}},
};

// A command's arguments, read by its syntax: an option it does not take is a
// usage error.
struct Options {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    std::vector<std::string> flags;

    Options(int argc, char **argv, int from, const Syntax &syntax) {
        for (int i = from; i < argc; ++i) {
            std::string a = argv[i];
            // Only a leading "--" marks an option, so "-5" is kept as a positional argument and
            // left for the command's own checks to judge.
            if (a.rfind("--", 0) != 0) {
                positional.push_back(a);
            } else if (contains(syntax.flags, a)) {
                flags.push_back(a);
            } else if (contains(syntax.valueOptions, a)) {
                // The next argument is taken as the value whatever it looks like: "--label
                // --unplugged" sets the label to "--unplugged" and does not set the flag. The
                // increment of i keeps the value from being read again as an argument of its own.
                if (i + 1 >= argc) throw UsageError{"missing value for " + a};
                values[a] = argv[++i];
            } else {
                throw UsageError{"unknown option " + a + " for " + syntax.command};
            }
        }
    }
    bool has(const std::string &f) const { return contains(flags, f); }
    // Null means the option was not given, which differs from an option given with an empty value.
    // The pointer leads into this object's map, so a request that outlives the Options must copy
    // the string.
    const std::string *value(const std::string &k) const {
        auto it = values.find(k);
        return it == values.end() ? nullptr : &it->second;
    }
    // The message names the first argument too many: with most = 1 and two arguments given, that
    // is positional[1].
    void atMostPositional(std::size_t most) const {
        if (positional.size() > most) throw UsageError{"unexpected argument " + positional[most]};
    }
    // Exactly `count` positional arguments; fewer is `missing`.
    void positionalCount(std::size_t count, const std::string &missing) const {
        atMostPositional(count);
        if (positional.size() < count) throw UsageError{missing};
    }
};

// A command read and checked whole, before the bus is looked for: a usage
// error is told alike with a bus or without one, and nothing is made.
struct Request {
    // Tells run whether openBus may make a bus where there is none; of the builders, only
    // createRequest sets it.
    bool makesBus = false;
    // Runs once the bus is open and returns the exit status. It is called after parseRequest has
    // returned and its Options are gone, so the lambdas stored here capture their values by copy,
    // not by reference.
    std::function<int(tokenbus::Bus &)> act;
};

// Fills a TokenSpec from the options and has the bus's own rules check it as a whole. An option
// that is not given leaves its field at the default TokenSpec has, so the defaults in the usage
// text have to agree with that type.
Request createRequest(const Options &o) {
    o.atMostPositional(0);
    const std::string *serial = o.value("--serial");
    if (!serial) throw UsageError{"create needs --serial"};
    tokenbus::TokenSpec spec;
    spec.serial = *serial;
    if (auto v = o.value("--label")) spec.label = *v;
    if (auto v = o.value("--user-pin")) spec.userPin = *v;
    if (auto v = o.value("--so-pin")) spec.soPin = *v;
    if (auto v = o.value("--user-retries")) spec.userRetries = toInt(*v, "retry count");
    if (auto v = o.value("--so-retries")) spec.soRetries = toInt(*v, "retry count");
    if (auto v = o.value("--model")) {
        if (*v != "supported" && *v != "unknown") throw UsageError{"--model is supported or unknown"};
        spec.supportedModel = *v == "supported";
    }
    if (auto v = o.value("--firmware-check")) {
        auto check = tokenbus::firmwareCheckFromName(*v);
        if (!check) throw UsageError{"unknown --firmware-check " + *v};
        spec.firmwareCheck = *check;
    }
    if (auto v = o.value("--firmware-check-delay")) spec.firmwareCheckDelayMs = toInt(*v, "delay");
    if (auto v = o.value("--restart-delay")) spec.restartDelayMs = toInt(*v, "delay");
    if (auto v = o.value("--verification-key")) {
        // The first colon divides the two parts. "3006:0A0B" gives the parameters 30 06 and the
        // value 0A 0B; a second colon would fall into the value, where fromHex refuses it as a bad
        // digit.
        auto colon = v->find(':');
        if (colon == std::string::npos) throw UsageError{"--verification-key is PARAMSET_DER_HEX:VALUE_HEX"};
        spec.verificationKeyParams = fromHex(v->substr(0, colon), "--verification-key");
        spec.verificationKeyValue = fromHex(v->substr(colon + 1), "--verification-key");
    }
    spec.soPinChanged = o.has("--so-pin-changed");
    spec.plugged = !o.has("--unplugged");
    // Comes after every field is set, since it judges the finished spec. A refusal here is a usage
    // error, told before a bus is opened or made.
    asUsage([&] { tokenbus::checkTokenSpec(spec); });
    return {true, [spec](tokenbus::Bus &bus) {
                const auto t = bus.createToken(spec);
                std::cout << t.serial << " slot " << t.slot << "\n";
                return 0;
            }};
}

int list(tokenbus::Bus &bus) {
    // The time is read once, so that every token in the listing is judged at the same moment.
    const auto now = tokenbus::nowMs();
    for (const auto &t : bus.tokens()) {
        // The unplugged state is tested first: only for a plugged token does being absent at this
        // time mean that it is restarting.
        const char *state = !t.plugged ? "unplugged" : t.present(now) ? "present" : "restarting";
        std::cout << t.serial << "\t" << tokenbus::decimalSerial(t.serial) << "\t" << t.slot << "\t" << state
                  << "\t" << t.label << "\n";
    }
    return 0;
}

// The order of the tests matters. A token without a check has no verdict to wait for, and a stored
// verdict is withheld until its time comes: with verdictAtMs 5000 it reads "running" at 4999 and
// shows the verdict from 5000 on. A verdict other than 1 or 2 reads as "running" however late it
// is, so a check that never ends has a name too.
const char *verdictName(const tokenbus::FirmwareState &f, std::int64_t now) {
    if (f.check == tokenbus::FirmwareCheck::Missing) return "no check";
    if (now < f.verdictAtMs) return "running";
    switch (f.verdict) {
    case 1: return "passed";
    case 2: return "failed";
    default: return "running";
    }
}

int firmware(tokenbus::Bus &bus) {
    const auto now = tokenbus::nowMs();
    for (const auto &f : bus.firmwareStates())
        std::cout << f.serial << "\t" << (f.imagePending ? "image pending" : "no image pending") << "\t"
                  << verdictName(f, now) << "\n";
    return 0;
}

int devices(tokenbus::Bus &bus) {
    for (const auto &d : bus.devices())
        std::cout << d.id << "\t" << d.parentId << "\t" << (d.present ? "present" : "phantom") << "\t"
                  << d.deviceClass << "\t" << d.instanceId << "\n";
    return 0;
}

Request failRequest(const Options &o) {
    o.positionalCount(3, "fail needs SERIAL|any FUNCTION[:MODE] CODE");
    tokenbus::Failure f;
    // The word "any" becomes the empty serial, which is how a Failure says that it applies to
    // whichever token makes the call. It is handled apart because it is not a serial and must not
    // go through serialArgument.
    f.serial = o.positional[0] == "any" ? std::string() : serialArgument(o.positional[0]);
    f.function = o.positional[1];
    auto colon = f.function.find(':');
    if (colon != std::string::npos) {
        // The mode has to be read before resize cuts it off. "C_EX_SlotManage:135" gives mode 135
        // and leaves "C_EX_SlotManage" as the function; a colon with nothing after it is refused
        // as a bad mode. Without a colon, mode keeps the default of Failure.
        f.mode = toInt(f.function.substr(colon + 1), "mode");
        f.function.resize(colon);
    }
    if (f.function.rfind("C_", 0) != 0) throw UsageError{"a function name starts with C_"};
    // The minimum of 1 keeps out 0, which is CKR_OK in PKCS#11 and would not be a failure. The
    // maximum is that of unsigned long, the type of a CK_RV.
    f.code = static_cast<unsigned long>(toNumber(o.positional[2], "code", 1, ULONG_MAX));
    if (auto v = o.value("--times")) f.times = toInt(*v, "count for --times (at least 1)", 1);
    return {false, [f](tokenbus::Bus &bus) {
                bus.addFailure(f);
                return 0;
            }};
}

Request tokenRequest(const std::string &cmd, const Options &o) {
    o.positionalCount(1, cmd + " needs one SERIAL");
    const std::string serial = serialArgument(o.positional[0]);
    const std::string *d = o.value("--delay");
    // -1 means that no delay was given and leaves the choice to restartToken. It cannot be typed,
    // since toInt takes no sign. Only restart has --delay in its syntax, so plug and unplug get -1
    // and do not use it.
    const int delay = d ? toInt(*d, "delay") : -1;
    return {false, [cmd, serial, delay](tokenbus::Bus &bus) {
                if (cmd == "plug") bus.plug(serial);
                if (cmd == "unplug") bus.unplug(serial);
                if (cmd == "restart") bus.restartToken(serial, delay);
                return 0;
            }};
}

Request parseRequest(int argc, char **argv) {
    if (argc < 2) throw UsageError{"no command"};
    const std::string cmd = argv[1];
    const auto syntax = std::find_if(std::begin(kCommands), std::end(kCommands),
                                     [&](const Syntax &s) { return s.command == cmd; });
    if (syntax == std::end(kCommands)) throw UsageError{"unknown command " + cmd};
    // Reading starts at index 2, after the program name and the command.
    const Options o(argc, argv, 2, *syntax);
    if (cmd == "create") return createRequest(o);
    if (cmd == "fail") return failRequest(o);
    if (cmd == "plug" || cmd == "unplug" || cmd == "restart") return tokenRequest(cmd, o);
    if (cmd == "clear-failures") {
        o.atMostPositional(1);
        // The empty serial asks for the failures of all tokens to be dropped, so it is passed only
        // when no argument was given.
        const std::string serial = o.positional.empty() ? std::string() : serialArgument(o.positional[0]);
        return {false, [serial](tokenbus::Bus &bus) {
                    bus.clearFailures(serial);
                    return 0;
                }};
    }
    // The commands left take no arguments. The last return needs no test of its own because the
    // lookup in kCommands has already refused unknown names; a command added there without a
    // branch above would end up running firmware.
    o.atMostPositional(0);
    if (cmd == "list") return {false, list};
    if (cmd == "devices") return {false, devices};
    return {false, firmware};
}

// The folder this program lies in.
std::string programFolder() {
    char path[PATH_MAX];
    // The kernel's link gives the path of the running executable whatever the working directory or
    // the PATH was. readlink adds no terminating zero, so the string is built from the returned
    // length.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) throw tokenbus::BusError(std::string("cannot find vltoken's own folder: ") + std::strerror(errno));
    std::string folder(path, static_cast<std::size_t>(n));
    return folder.substr(0, folder.rfind('/'));
}

// The bus VLTOKEN_BUS names or, in a shell that has not set it, the one
// scripts/run.sh uses by default: "tokenbus" beside vltoken. Made there
// when `make`; otherwise a folder without a bus throws NoBusError, so that a
// mistyped VLTOKEN_BUS, or build/tokenbus before the first run, is told that
// it holds no bus rather than left with a new, empty one.
std::unique_ptr<tokenbus::Bus> openBus(bool make) {
    const char *named = std::getenv(tokenbus::kBusEnvironmentVariable);
    std::string dir;
    // A variable set to an empty string counts as unset.
    if (named && *named) {
        dir = named;
    } else {
        dir = programFolder() + "/tokenbus";
        // Goes to standard error so that the output of list, firmware and devices stays free of it
        // for scripts that read it.
        std::cerr << "vltoken: " << tokenbus::kBusEnvironmentVariable << " is not set: using the bus beside vltoken, "
                  << dir << "\n";
    }
    return make ? tokenbus::Bus::open(dir) : tokenbus::Bus::openExisting(dir);
}

int run(int argc, char **argv) {
    // Help is answered before parsing, as neither word is in kCommands, and so needs no bus. It
    // goes to standard output with status 0, while a usage error prints the same text to standard
    // error.
    if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "help")) {
        std::cout << kUsage;
        return 0;
    }
    const Request request = parseRequest(argc, argv);
    // The request is complete before openBus is called, so a bad argument cannot leave a new bus
    // behind. The opened bus is a temporary that lives until act has returned, so act must not
    // keep a reference to it.
    return request.act(*openBus(request.makesBus));
}

}  // namespace

int main(int argc, char **argv) {
    tokenbus::switchOffSqliteMemoryStatistics();  // as every program of ours on the bus, before SQLite starts
    // Handlers are tried from top to bottom: NoBusError has to stay ahead of the general handler
    // to keep its own status and the hint about create.
    try {
        return run(argc, argv);
    } catch (const UsageError &e) {
        std::cerr << "vltoken: " << e.what << "\n" << kUsage;
        return 2;
    } catch (const tokenbus::NoBusError &e) {
        std::cerr << "vltoken: " << e.what() << " (vltoken create makes one)\n";
        return kNoBusExitStatus;
    } catch (const std::exception &e) {
        std::cerr << "vltoken: " << e.what() << "\n";
        return 1;
    }
}
