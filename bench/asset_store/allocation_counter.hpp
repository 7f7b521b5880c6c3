#pragma once
#include <cstddef>

// How many times this program has called operator new so far.
std::size_t allocation_count();
