// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/packets/hugepages.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

namespace GseLib {

void adviseHugePages(const void* p, size_t bytes) noexcept
{
#ifdef MADV_HUGEPAGE
    const uintptr_t a = (reinterpret_cast<uintptr_t>(p) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const uintptr_t b = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(HUGE_PAGE - 1);
    // Where huge pages cost more than they save (a machine short of them,
    // whose kernel compacts memory to find one), the user turns them off.
    static const bool off = std::getenv("GSE_NO_HUGE_PAGES") != nullptr;
    if (p && b > a && !off)
        madvise(reinterpret_cast<void*>(a), b - a, MADV_HUGEPAGE); // advice: a refusal changes nothing
#else
    (void)p;
    (void)bytes;
#endif
}

void* allocateHuge(size_t n) noexcept
{
    void* p = std::aligned_alloc(HUGE_PAGE, n);
    adviseHugePages(p, n);
    return p;
}

} // namespace GseLib
