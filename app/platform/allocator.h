#pragma once
// How the process's allocator treats large blocks, and handing freed memory back.
//
// glibc raises its threshold for mapping a block of its own each time such a block is freed
// (up to 32 MiB), so after one catalogue load the lists and sort buffers of the next come from
// the heap, where they stay resident after they are freed. The threshold is fixed at load
// time instead: large blocks are always mapped and go back to the system when freed.
namespace ombrix::platform {

// Blocks from this size on get a mapping of their own.
inline constexpr int kOwnMappingBytes = 1024 * 1024;
// Free memory at the top of a heap is kept up to this size instead of going back at each free.
// A fixed mapping threshold also stops glibc from raising its trim threshold (it stays at
// 128 KiB), so every block between the two freed at a heap's top went back to the system and
// the next allocation faulted its pages in again, zeroed: twice the page faults of a playlist
// parse and of a refresh. Blocks this size and over are mapped anyway.
inline constexpr int kKeptHeapTopBytes = kOwnMappingBytes;

// Hands free heap pages back to the system. Blocking (a few ms per hundred MB): call it on a
// worker, after a large working set was released.
void giveBackFreedMemory();

}  // namespace ombrix::platform
