#include "fuzz/support/temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fuzzsupport {

namespace {

// Never destroyed: the exit handler that removes them may run after the
// destructors of other static objects.
std::vector<std::string> &madeFolders() {
    static auto *folders = new std::vector<std::string>;
    return *folders;
}

void removeMadeFolders() {
    std::error_code ignored;
    for (const std::string &folder : madeFolders()) std::filesystem::remove_all(folder, ignored);
}

}  // namespace

std::string privateTempFolder(const std::string &prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror(pattern.c_str());
        std::abort();
    }
    if (madeFolders().empty()) std::atexit(removeMadeFolders);
    madeFolders().push_back(pattern);
    return pattern;
}

}  // namespace fuzzsupport
