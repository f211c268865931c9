// Replaces the global operator new and delete of the program it is linked
// into, to count the bytes they hold and to make the no-throw array form fail
// on request: the one way a test can reach the paths that run out of memory.
#pragma once

#include <cstddef>

size_t HeapHeld();
size_t HeapPeak();
void ResetHeapPeak();
void FailNothrowArrayAllocations(bool fail);
