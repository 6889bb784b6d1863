// SPDX-License-Identifier: MIT
// How a conversion's threads are set up: the heap for a batch, and the
// threads that one picture's PNG may take beside the files converted at once.
#pragma once

namespace qfimg {

// Before a batch's workers start: freed memory stays in the heap for the
// next file instead of going back to the kernel. Returning it (glibc trims
// the heap's top and unmaps large blocks at once) makes the kernel flush
// the translation buffers of every core the workers run on, which at 8
// workers and more took a fifth of the time.
void keepHeapBetweenFiles();

// The threads a PNG picture's stripes may use while `jobs` files are
// converted at once on `cores` cores: the cores the other files leave, at
// most 12.
unsigned pngThreads(unsigned cores, unsigned jobs);

}  // namespace qfimg
