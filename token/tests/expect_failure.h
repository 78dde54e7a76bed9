#pragma once
#include <functional>
#include <string>

namespace pkitest {

// Expects `body` to throw a std::exception whose what() starts with `textStart`.
void expectFailure(const std::function<void()> &body, const std::string &textStart);

}  // namespace pkitest
