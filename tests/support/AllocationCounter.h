#pragma once

#include <cstddef>

// Counts the calls of the global operator new and delete that the thread which armed it makes while
// armed, the loaded plug-in module's included (the program's replacements serve it too). Other threads,
// such as the gain-table workers, are not counted and never fail.
namespace allocation_counter
{
void arm();
/// Disarms and answers the allocations and frees (of anything but null) since the last `arm`.
long disarm();
/// Arms with allocation number n (from 0) failing with std::bad_alloc; the others succeed.
void arm_failure(long n);
/// Armed or not, every allocation of more than `bytes` fails with std::bad_alloc (0: none), so a test can
/// ask for absurd sizes without the machine trying to provide them.
void refuse_larger_than(std::size_t bytes);
} // namespace allocation_counter
