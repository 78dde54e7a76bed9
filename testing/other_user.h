#pragma once
// Another local user, the one an attack comes from: "nobody". Only root can
// act as another user; tests of those attacks skip without root.
#include <sys/types.h>

#include <string>
#include <vector>

namespace vltest {

bool canActAsOtherUser();  // running as root
uid_t otherUserId();
gid_t otherGroupId();

// `argv` run as the other user (setpriv, no supplementary groups).
std::vector<std::string> asOtherUser(const std::vector<std::string> &argv);

// GTEST_SKIP's text when not root.
inline constexpr char kNeedsRootForOtherUser[] = "needs root to act as another user (nobody)";

}  // namespace vltest
