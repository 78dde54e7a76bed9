// Files the seed scripts make next to the seeds at build time: fixed keys,
// certificates and CRLs the targets hold fuzzed input against.
#pragma once

#include <string>
#include <vector>

namespace fuzzsupport {

// The file's bytes; aborts when it is missing, since a target without its
// fixtures would fuzz nothing of interest.
std::vector<unsigned char> dataFile(const std::string &name);

}  // namespace fuzzsupport
