/*
 * Maps bytes to decimal text, for example 7, 10 and 255 to "705".
 */
#include "token/classes/pin_digits.h"

std::string decimalDigits(const unsigned char *bytes, std::size_t count)
{
    std::string digits;
    digits.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        digits.push_back(static_cast<char>('0' + bytes[i] % 10));
    return digits;
}
