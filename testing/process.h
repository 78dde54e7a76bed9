#pragma once
#include <map>
#include <string>
#include <vector>

namespace vltest {

struct ProcessResult {
    int exitCode = -1;   // -1 when the process did not exit normally
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string input;                          // written to standard input
    std::map<std::string, std::string> env;     // added to (or replacing in) the environment
    std::vector<std::string> unsetEnv;          // removed from the environment
    std::string workDir;                        // empty: the current directory
};

// Runs argv[0] (searched in PATH) and waits for it, collecting both outputs.
ProcessResult runProcess(const std::vector<std::string> &argv, const ProcessOptions &options = {});

// Runs `openssl` with the given configuration file as OPENSSL_CONF.
ProcessResult runOpenssl(const std::string &conf, const std::vector<std::string> &args,
                         const std::string &input = {});

}  // namespace vltest
