#pragma once

#include <cstddef>

// Counts every heap allocation of the program: operator new for our code, and
// malloc, calloc and realloc themselves, which Qt's containers call directly.
// Linking this replaces the program's operator new (and, outside sanitizer
// builds, which keep their own malloc, glibc's allocation functions).
namespace AllocationCounter {
// Allocations so far; compare two readings around the code being measured.
std::size_t count();
} // namespace AllocationCounter
