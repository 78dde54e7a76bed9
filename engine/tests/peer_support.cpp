#include "engine/tests/peer_support.h"

#include <sstream>

#include "testing/paths.h"

namespace vlengtest {

std::string ourOpensslConf() { return vltest::buildDir() + "/engine/vlengine.cnf"; }

vltest::ProcessResult runOurs(const std::vector<std::string> &args, const std::string &input) {
    return vltest::runOpenssl(ourOpensslConf(), args, input);
}

vltest::ProcessResult runPeer(const std::vector<std::string> &args, const std::string &input) {
    return vltest::runOpenssl(vltest::gostPeerOpensslConf(), args, input);
}

std::map<std::string, std::string> parseDgstLines(const std::string &out) {
    std::map<std::string, std::string> result;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        auto space = line.find(" *");
        if (space == std::string::npos) continue;
        result[line.substr(space + 2)] = line.substr(0, space);
    }
    return result;
}

}  // namespace vlengtest
