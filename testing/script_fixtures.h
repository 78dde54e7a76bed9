#pragma once
// Fixture files made by a script of the repository (shell, python), once per
// build tree: `<command...> <script> <directory>` writes them into a fresh
// directory, which is kept until the script changes. Test programs that run
// at the same time wait for one another instead of making them twice.
#include <map>
#include <string>
#include <vector>

namespace vltest {

struct FixtureScript {
    std::vector<std::string> command;          // interpreter, e.g. {"sh"} or {"python3"}
    std::string script;                        // path of the script
    std::string directory;                     // where the fixtures end up
    std::map<std::string, std::string> env;    // added to the script's environment
    std::vector<std::string> inputs;           // further files the script reads (they date the fixtures too)
};

// Makes the fixtures when the directory is missing or came from another
// version of the script or its inputs; returns the directory. Throws std::runtime_error
// with the script's error output when it fails.
std::string makeScriptFixtures(const FixtureScript &fixtures);

}  // namespace vltest
