#pragma once
#include <functional>
#include <string>

namespace pkitest {

// Expects `body` to throw a std::exception whose what() starts with `textStart`.
void expectFailure(const std::function<void()> &body, const std::string &textStart);

// The what() of the E that `body` throws, "no exception" when it returns;
// an exception of another type goes on to the test.
template <typename E>
std::string thrownText(const std::function<void()> &body)
{
    try {
        body();
    } catch (const E &e) {
        return e.what();
    }
    return "no exception";
}

}  // namespace pkitest
