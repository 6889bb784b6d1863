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

unsigned pngThreads(unsigned cores, unsigned jobs) {
    // Each thread holds some 1 MB (its compressor and a stripe in flight):
    // at most 12 keep a picture's memory under 20 MB.
    return std::clamp(cores / std::max(1u, jobs), 1u, 12u);
}

}  // namespace qfimg
