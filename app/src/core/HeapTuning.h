#pragma once

// Prepares the C library's heap for a start-up that builds a large library: hundreds of
// thousands of small blocks made in a few hundred milliseconds by the decoding threads.
// Call first in main(), before any thread starts. Does nothing where it does not apply.
void prepareHeapForLargeLibraries();
