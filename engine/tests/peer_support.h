// Helpers of the engine's peer tests: `openssl` runs with our engine (the
// dynamic wrapper from the build tree) or with Debian's GOST engine, each in
// a separate process with a configuration file of the project's own.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testing/process.h"

namespace vlengtest {

std::string ourOpensslConf();

vltest::ProcessResult runOurs(const std::vector<std::string> &args, const std::string &input = {});
vltest::ProcessResult runPeer(const std::vector<std::string> &args, const std::string &input = {});

// One `openssl` run with a configuration file (ourOpensslConf(), the peer's, ...).
struct OpensslRun {
    std::string conf;
    std::vector<std::string> args;
    std::string input = {};
};
// Runs them `width` at a time; the results in the runs' order.
std::vector<vltest::ProcessResult> runInParallel(const std::vector<OpensslRun> &runs, unsigned width = 4);

// Stops the test unless the process exited with 0, showing what it printed.
#define ASSERT_RAN(result) ASSERT_EQ((result).exitCode, 0) << (result).err << (result).out

// "hex *path" lines of `openssl dgst -r` by path.
std::map<std::string, std::string> parseDgstLines(const std::string &out);

}  // namespace vlengtest
