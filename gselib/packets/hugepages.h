// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// Large buffers that an open fills at once (a packet slot per packet, their
// records and bytes) cost a page fault per 4 KiB touched:
// on the virtual machines we run on about 2.5 us each, more than the parse
// itself. Backed by 2 MiB pages they cost one fault per 2 MiB.
#include <cstddef>

namespace GseLib {

constexpr size_t HUGE_PAGE = size_t(2) << 20;

// Asks that the whole 2 MiB pages within [p, p + bytes) be backed by huge
// pages when first touched (where the system allows it; else nothing).
void adviseHugePages(const void* p, size_t bytes) noexcept;

// n bytes (a multiple of HUGE_PAGE), 2 MiB aligned, advised as above and
// untouched; null when there is no memory. Freed with std::free.
void* allocateHuge(size_t n) noexcept;

// adviseHugePages over a vector's reserved room.
template <class Vector>
void adviseHugePages(const Vector& v) noexcept
{
    adviseHugePages(v.data(), v.capacity() * sizeof(typename Vector::value_type));
}

} // namespace GseLib
