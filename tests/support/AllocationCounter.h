#pragma once

// Counts the calls of the global operator new and delete that this test program makes while armed,
// the loaded plug-in module's included (on Linux the program's replacements serve it too; on Windows the heap
// calls that the module imports are counted instead).
namespace allocation_counter
{
void arm();
/// Disarms and answers the allocations and frees (of anything but null) since the last `arm`.
long disarm();
/// Arms with allocation number n (from 0) failing with std::bad_alloc; the others succeed.
void arm_failure(long n);
} // namespace allocation_counter
