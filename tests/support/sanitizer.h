// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// Whether the tests run under AddressSanitizer, and a count scaled down there.
// The sanitizer build is there for memory faults, the plain build for the
// statistics: a property that draws many archives runs a fraction of them under
// the sanitizer, whose runs cost about ten times as much, so CI stays in its time.
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define GSE_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GSE_TEST_UNDER_ASAN 1
#endif
#endif
#ifndef GSE_TEST_UNDER_ASAN
#define GSE_TEST_UNDER_ASAN 0
#endif

namespace gse::test {

inline constexpr bool underSanitizer = GSE_TEST_UNDER_ASAN != 0;

// n in the plain build; n / divisor (never below 1) under the sanitizer.
template <typename T>
constexpr T sanitizerScaled(T n, T divisor)
{
    if constexpr (!underSanitizer)
        return n;
    const T scaled = divisor > 0 ? n / divisor : n;
    return scaled < 1 ? T(1) : scaled;
}

} // namespace gse::test
