// vlprivatefolder FOLDER: the folder walker (private_folder.h) for scripts.
// Exit status 0 when FOLDER, an absolute path, walked from "/", is a folder
// of the user's that no one else can write into, reached through folders
// and links that no other account can change: its path through no link is
// printed, for the script to make what it makes there. 1 when it is not
// (the reason on standard error), 2 on a usage error. Nothing is made.
#include "platform/privatefolder/private_folder.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

using privatefolder::Problem;
using privatefolder::What;

std::string reason(const Problem &p) {
    const std::string subject = p.onTheWay ? p.folder + " on the way" : "it";
    switch (p.what) {
    case What::NotAbsolute: return "the path is not absolute";
    case What::NotBelowStart: return "a link leads out of " + p.folder;
    case What::Missing: return subject + " is missing";
    case What::NotAFolder: return subject + " is not a folder";
    case What::Link: return "it is a symbolic link";
    case What::CannotOpen: return "cannot open " + p.folder + " (" + std::strerror(p.error) + ")";
    case What::CannotReadLink: return "cannot read the link " + p.folder + " (" + std::strerror(p.error) + ")";
    case What::TooManyLinks: return "too many symbolic links on the way";
    case What::OwnedByAnother: return subject + " belongs to another account (uid " + std::to_string(p.owner) + ")";
    case What::WritableByOthers:
        return "others can write into " + subject + " (mode " + privatefolder::modeText(p.mode) + ") and so move what is in it";
    case What::OpenToOthers: return "others can write into it (mode " + privatefolder::modeText(p.mode) + ")";
    case What::None:
    case What::NotMadeInShared:  // nothing is made here
    case What::CannotMake: break;
    }
    return "cannot use it";
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::cerr << "usage: vlprivatefolder /ABSOLUTE/FOLDER\n";
        return 2;
    }
    privatefolder::Rules rules;
    rules.privacy = privatefolder::Privacy::MayList;
    const privatefolder::Folder folder = privatefolder::Folder::open(argv[1], rules);
    if (!folder.isOpen()) {
        std::cerr << "vlprivatefolder: " << argv[1] << ": " << reason(folder.problem()) << "\n";
        return 1;
    }
    std::cout << folder.path() << "\n";
    return 0;
}
