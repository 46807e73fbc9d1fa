// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/interpretation/dataitem.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace GseLib {

namespace {

// Fixed notation of the largest double: 309 digits, the point and six decimals.
constexpr size_t FIXED_DOUBLE_CHARS = std::numeric_limits<double>::max_exponent10 + 1 + 1 + 6 + 2;

// Formats with std::to_chars, which ignores the process locale: floating values in fixed notation
// with six decimals (2.5 gives "2.500000"), integers in decimal; if the buffer is too small the
// result is empty.
template <typename T>
std::string charsOf(T v)
{
    char buffer[FIXED_DOUBLE_CHARS];
    std::to_chars_result r;
    if constexpr (std::is_floating_point_v<T>)
        r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 6);
    else
        r = std::to_chars(buffer, buffer + sizeof buffer, v);
    // On failure r.ptr is not used: the end is set to buffer, so the string is empty.
    return std::string(buffer, r.ec == std::errc() ? r.ptr : buffer);
}

// The six characters isspace accepts in the C locale, tested directly so the process locale has no
// effect.
bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::string DataItem::toString() const
{
    // Each case index matches an alternative of value, so get_if never returns null here; default
    // covers a variant left valueless by an exception.
    switch (value.index()) {
    case 0:
        return charsOf(*std::get_if<0>(&value));
    case 1:
        return charsOf(*std::get_if<1>(&value));
    case 2:
        return charsOf(*std::get_if<2>(&value));
    case 3:
        return *std::get_if<3>(&value);
    default:
        return std::string();
    }
}

double DataItem::toDouble() const
{
    switch (value.index()) {
    case 0:
        return *std::get_if<0>(&value);
    case 1:
        // Values above 2^53 round to the nearest double.
        return double(*std::get_if<1>(&value));
    case 2:
        return double(*std::get_if<2>(&value));
    case 3:
        return leadingNumber(*std::get_if<3>(&value));
    default:
        return 0.0;
    }
}

// Skips white space and one optional '+', then from_chars reads a general-format number; "
// +1.5e3kg" gives 1500, "+-2" gives 0.
double leadingNumber(const std::string& text)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end && isCSpace(*p))
        ++p;
    // from_chars takes no plus sign; a sign after it is no number.
    if (p != end && *p == '+') {
        ++p;
        if (p != end && (*p == '-' || *p == '+'))
            return 0.0;
    }
    double v = 0.0;
    const auto r = std::from_chars(p, end, v, std::chars_format::general);
    // Both no digits (invalid_argument) and a value too large for a double (result_out_of_range)
    // give 0.
    return r.ec == std::errc() ? v : 0.0;
}

} // namespace GseLib
