#pragma once
// A bump allocator over its own guarded mapping: usable from a signal
// handler once made, never grows, never frees single blocks.

#include <atomic>
#include <cstddef>
#include <cstdint>

enum : uint32_t {
    RVCRASH_ASYNC_ALLOCATOR_GUARD_LOW = 1,   // no-access page in front
    RVCRASH_ASYNC_ALLOCATOR_GUARD_HIGH = 2,  // no-access page behind
};

// Kept at the start of its own memory.
struct rvcrash_async_allocator_t {
    uintptr_t base;              // the whole mapping, guards included
    size_t total_size;
    rvcrash_async_allocator_t* self;
    size_t usable_size;
    std::atomic<uintptr_t> next; // 16-byte aligned
    uint32_t flags;
};

// 0, or 3 (no memory) when the mapping cannot be made or protected.
int rvcrash_async_allocator_new(rvcrash_async_allocator_t** allocator, size_t size, uint32_t flags);
// The next free block; null when it no longer fits and `may_fail` is set.
// A request that may not fail and does not fit ends the process: it cannot
// be met without growing.
void* rvcrash_async_allocator_alloc(rvcrash_async_allocator_t* allocator, size_t size, bool may_fail);
void rvcrash_async_allocator_free(rvcrash_async_allocator_t* allocator);
