#pragma once
// Fixture files made by a script (openssl, python) once per build tree and
// kept there: made again when one of the script's files changes, and made by
// one test program at a time while the others wait for it.
#include <map>
#include <string>
#include <vector>

namespace vltest {

struct ScriptFixtures {
    std::string name;                         // folder below <build>/fixtures
    std::vector<std::string> command;         // run with the output folder appended
    std::vector<std::string> inputs;          // files whose contents decide whether to make them again
    std::map<std::string, std::string> env;   // added to the script's environment
};

// The folder holding the fixtures, made when missing or out of date. Throws
// std::runtime_error with the script's standard error when it fails.
std::string scriptFixtureDir(const ScriptFixtures &fixtures);

}  // namespace vltest
