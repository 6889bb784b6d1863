// SPDX-License-Identifier: MIT
#include "worker_setup.h"

#include <malloc.h>

#include <algorithm>

namespace qfimg {

void keepHeapBetweenFiles() {
    // Blocks up to 32 MB (glibc's largest mmap threshold on 64-bit) come
    // from the heap, and a free top of up to 512 MB is kept. Setting them
    // also stops glibc from moving the mmap threshold by itself.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

unsigned pngThreads(unsigned cores, unsigned jobs) { return std::max(1u, cores / std::max(1u, jobs)); }

}  // namespace qfimg
