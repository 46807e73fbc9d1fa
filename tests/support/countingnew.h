// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// Replaces the global operator new with one counting every allocation, so a
// test or benchmark can pin how many allocations a read makes. Include it in
// exactly one source of a program: it defines the replacement functions.
#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long long> allocations{0};
}

void* operator new(std::size_t n)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
// The sanitizer's own nothrow form would hand its blocks to the free() above
// (std::stable_sort takes its buffer so).
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
