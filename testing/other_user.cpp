/*
 * Looks up the account "nobody" and wraps command lines so that they run under its user and group
 * ids.
 */
#include "testing/other_user.h"

#include <pwd.h>
#include <unistd.h>

#include <stdexcept>

namespace vltest {

namespace {

// The entry lies in storage that a later lookup may overwrite, so callers take their field at
// once.
const passwd &nobody() {
    const passwd *entry = getpwnam("nobody");
    if (!entry)
        throw std::runtime_error("there is no user nobody");
    return *entry;
}

}  // namespace

bool canActAsOtherUser() { return geteuid() == 0; }
uid_t otherUserId() { return nobody().pw_uid; }
gid_t otherGroupId() { return nobody().pw_gid; }

std::vector<std::string> asOtherUser(const std::vector<std::string> &argv) {
    // The closing "--" keeps setpriv from reading the command's own options.
    std::vector<std::string> out = {"setpriv", "--reuid=" + std::to_string(otherUserId()),
                                    "--regid=" + std::to_string(otherGroupId()), "--clear-groups", "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

}  // namespace vltest
