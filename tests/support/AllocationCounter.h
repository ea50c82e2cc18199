#pragma once

// Counts the calls of the global operator new that this test program makes while armed,
// the loaded plug-in module's included (the program's replacement serves it too).
namespace allocation_counter
{
void arm();
/// Disarms and answers the allocations since the last `arm`.
long disarm();
} // namespace allocation_counter
