/*
 * Reserves one anonymous mapping per allocator and puts the control record at the start of its
 * body. It then hands out 16-byte-aligned blocks by atomically advancing a cursor toward the end
 * of that body. Optional no-access pages before and after the body make an overrun fault instead
 * of silently reaching other memory. Blocks are never returned one at a time. Freeing unmaps the
 * whole mapping, record included, so no block or the record may be touched after it.
 */
#include "crashreporter/RVCrashAsyncAllocator.h"
#include "crashreporter/RVCrashAsync.h"

#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace {

size_t pageSize()
{
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

uintptr_t align16(uintptr_t v)
{
    return (v + 15) & ~uintptr_t(15);
}

} // namespace

int rvcrash_async_allocator_new(rvcrash_async_allocator_t** allocator, size_t size, uint32_t flags)
{
    size_t page = pageSize();
    // Rounds the request, the record and up to 15 bytes of alignment slack up to whole pages. With
    // 4096-byte pages and a 5000-byte request, 5000 plus the record plus 15 needs two pages, so
    // body is 8192.
    size_t body = (size + sizeof(rvcrash_async_allocator_t) + 15 + page - 1) / page * page;
    size_t guardLow = (flags & RVCRASH_ASYNC_ALLOCATOR_GUARD_LOW) ? page : 0;
    size_t guardHigh = (flags & RVCRASH_ASYNC_ALLOCATOR_GUARD_HIGH) ? page : 0;
    size_t total = guardLow + body + guardHigh;

    void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return RVCRASH_ENOMEM;
    auto base = reinterpret_cast<uintptr_t>(mapping);
    if ((guardLow != 0 && mprotect(mapping, guardLow, PROT_NONE) != 0)
        || (guardHigh != 0 && mprotect(reinterpret_cast<void*>(base + guardLow + body), guardHigh, PROT_NONE) != 0)) {
        munmap(mapping, total);
        return RVCRASH_ENOMEM;
    }

    auto* record = reinterpret_cast<rvcrash_async_allocator_t*>(base + guardLow);
    record->base = base;
    record->total_size = total;
    record->self = record;
    uintptr_t first = align16(reinterpret_cast<uintptr_t>(record + 1));
    // Counted from the first aligned byte after the record to the end of the body, so the guard
    // pages and the record are never handed out.
    record->usable_size = base + guardLow + body - first;
    record->next.store(first);
    record->flags = flags;
    *allocator = record;
    return RVCRASH_ESUCCESS;
}

void* rvcrash_async_allocator_alloc(rvcrash_async_allocator_t* allocator, size_t size, bool may_fail)
{
    // Rebuilds the end exactly as new computed first plus usable_size, which lands on the end of
    // the body.
    uintptr_t end = reinterpret_cast<uintptr_t>(allocator->self + 1);
    end = align16(end) + allocator->usable_size;
    uintptr_t rounded = align16(size);
    uintptr_t current = allocator->next.load();
    for (;;) {
        // Compared as a difference so current + rounded can never overflow. A failed
        // compare_exchange_weak reloads current, and the loop retests the fit against the newer
        // cursor.
        if (rounded > end - current) {
            if (may_fail)
                return nullptr;
            abort();
        }
        if (allocator->next.compare_exchange_weak(current, current + rounded, std::memory_order_seq_cst))
            return reinterpret_cast<void*>(current);
    }
}

void rvcrash_async_allocator_free(rvcrash_async_allocator_t* allocator)
{
    munmap(reinterpret_cast<void*>(allocator->base), allocator->total_size);
}
