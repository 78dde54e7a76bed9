#pragma once
// What a call throws, as one comparable string, so a test checks the class
// and the text of an exception in one expectation.
#include <exception>
#include <functional>
#include <string>

namespace filestest {

// "<label>: <what>" when body throws an E, "other: <what>" for any other
// std::exception, "no exception" when it returns.
template <typename E>
std::string failureText(const char *label, const std::function<void()> &body)
{
    try {
        body();
    } catch (const E &e) {
        return std::string(label) + ": " + e.what();
    } catch (const std::exception &e) {
        return std::string("other: ") + e.what();
    }
    return "no exception";
}

}  // namespace filestest
