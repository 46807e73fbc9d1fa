// SPDX-License-Identifier: BSD-3-Clause
#include "conversion/nrutil.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// Element bytes, or 0 when the count is not positive or the size overflows.
std::size_t arrayBytes(int n, std::size_t elementSize)
{
    // Dividing the maximum by elementSize before comparing keeps the check itself from wrapping. A
    // count of 0 or -3 gives 0, which every caller treats as an allocation failure.
    if (n < 1 || std::size_t(n) > std::numeric_limits<std::size_t>::max() / elementSize)
        return 0;
    return std::size_t(n) * elementSize;
}

// Allocates the row pointers and then rows x cols elements in one zeroed block, so one free
// releases the whole matrix. Gives nullptr for a non-positive dimension, a size that overflows, or
// a failed calloc.
template <typename T>
T** allocateMatrix(int rows, int cols)
{
    const std::size_t pointerBytes = arrayBytes(rows, sizeof(T*));
    const std::size_t rowBytes = arrayBytes(cols, sizeof(T));
    if (pointerBytes == 0 || rowBytes == 0)
        return nullptr;
    // Makes sure pointerBytes + rows * rowBytes fits in size_t before that sum is formed. For
    // doubles with rows 2 and cols 3: 16 pointer bytes plus 2 x 24 gives a 64-byte block.
    if (std::size_t(rows) > (std::numeric_limits<std::size_t>::max() - pointerBytes) / rowBytes)
        return nullptr;
    // The elements follow the pointer array, which keeps them aligned.
    static_assert(alignof(T) <= alignof(T*));
    void* block = std::calloc(1, pointerBytes + std::size_t(rows) * rowBytes);
    if (block == nullptr)
        return nullptr;
    T** rowPointers = static_cast<T**>(block);
    T* elements = reinterpret_cast<T*>(static_cast<char*>(block) + pointerBytes);
    for (int i = 0; i < rows; ++i)
        rowPointers[i] = elements + std::size_t(i) * std::size_t(cols);
    return rowPointers;
}

} // namespace

extern "C" {

void nrerror(const char* text)
{
    // A null text prints only the prefix. The flush makes the message appear even if output is
    // buffered and the program stops soon after.
    std::printf("NR ERR: %s\n", text != nullptr ? text : "");
    std::fflush(stdout);
}

double* nr_vector(int n)
{
    const std::size_t bytes = arrayBytes(n, sizeof(double));
    // A zero byte count skips calloc, so n < 1 is reported and returned as nullptr, the same way
    // as running out of memory.
    void* v = bytes != 0 ? std::calloc(1, bytes) : nullptr;
    if (v == nullptr)
        nrerror("allocation failure in vector()");
    return static_cast<double*>(v);
}

int* nr_ivector(int n)
{
    const std::size_t bytes = arrayBytes(n, sizeof(int));
    void* v = bytes != 0 ? std::calloc(1, bytes) : nullptr;
    if (v == nullptr)
        nrerror("allocation failure in nr_ivector()");
    return static_cast<int*>(v);
}

double** nr_matrix(int rows, int cols)
{
    double** m = allocateMatrix<double>(rows, cols);
    if (m == nullptr)
        nrerror("allocation failure in matrix()");
    return m;
}

int** imatrix(int rows, int cols)
{
    int** m = allocateMatrix<int>(rows, cols);
    if (m == nullptr)
        nrerror("allocation failure in imatrix()");
    return m;
}

void free_nr_vector(double* v)
{
    std::free(v);
}

void free_nr_ivector(int* v)
{
    std::free(v);
}

void free_nr_matrix(double** m)
{
    // The row pointers sit at the start of the block, so freeing m releases the elements too. Only
    // the pointer that nr_matrix returned may be passed here.
    std::free(m);
}

void free_nr_imatrix(int** m)
{
    std::free(m);
}

} // extern "C"

namespace nr {

bool isAlmostEqual(double a, double b, double eps)
{
    const int kind = std::fpclassify(a);
    // The classes are compared first, so a subnormal and a normal value never count as almost
    // equal, however close they are.
    if (kind != std::fpclassify(b))
        return false;
    switch (kind) {
    case FP_ZERO:
        return true;
    case FP_NAN:
    case FP_INFINITE:
        // Equal infinities differ by NaN; opposite ones must not pass the
        // relative test through inf <= eps * inf either.
        return false;
    default:
        // The tolerance is relative to the smaller magnitude. For a = 100 and b = 101, the
        // difference 1 passes with eps 0.01 (limit 1.0) but fails with eps 0.005.
        return std::fabs(a - b) <= eps * std::fmin(std::fabs(a), std::fabs(b));
    }
}

} // namespace nr
