// The guarded bump allocator.

#include "crashreporter/RVCrashAsync.h"
#include "crashreporter/RVCrashAsyncAllocator.h"

#include <gtest/gtest.h>

#include <unistd.h>

// With guards on both sides, a 100-byte request yields a guard page, one usable page and another
// guard page.
TEST(AsyncAllocator, GuardPagesSurroundTheMemory)
{
    rvcrash_async_allocator_t* allocator = nullptr;
    ASSERT_EQ(rvcrash_async_allocator_new(&allocator, 100, RVCRASH_ASYNC_ALLOCATOR_GUARD_LOW | RVCRASH_ASYNC_ALLOCATOR_GUARD_HIGH),
              RVCRASH_ESUCCESS);
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The 100 bytes round up to one page, and each guard adds one more.
    EXPECT_EQ(allocator->total_size, 3 * page);
    char probe;
    // Reads of the guard pages must fail with an error instead of faulting.
    EXPECT_NE(rvcrash_async_read_addr(rvcrash_task_self(), allocator->base, &probe, 1), RVCRASH_ESUCCESS) << "first page";
    EXPECT_NE(rvcrash_async_read_addr(rvcrash_task_self(), allocator->base + 3 * page - 1, &probe, 1), RVCRASH_ESUCCESS)
        << "last page";
    // The first byte of the middle page is readable.
    EXPECT_EQ(rvcrash_async_read_addr(rvcrash_task_self(), allocator->base + page, &probe, 1), RVCRASH_ESUCCESS);
    rvcrash_async_allocator_free(allocator);
}

TEST(AsyncAllocator, HandsOutAlignedBlocksUntilFull)
{
    rvcrash_async_allocator_t* allocator = nullptr;
    ASSERT_EQ(rvcrash_async_allocator_new(&allocator, 100, 0), RVCRASH_ESUCCESS);
    // 10-byte blocks are rounded to 16, so the second block starts 16 bytes after the first.
    auto* a = static_cast<char*>(rvcrash_async_allocator_alloc(allocator, 10, true));
    auto* b = static_cast<char*>(rvcrash_async_allocator_alloc(allocator, 10, true));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(b - a, 16);
    a[9] = 'x';
    // After 32 bytes are used, the full usable size cannot fit. Passing true returns null; passing
    // false ends the process.
    EXPECT_EQ(rvcrash_async_allocator_alloc(allocator, allocator->usable_size, true), nullptr) << "no longer fits";
    EXPECT_DEATH(rvcrash_async_allocator_alloc(allocator, allocator->usable_size, false), "");
    rvcrash_async_allocator_free(allocator);
}
