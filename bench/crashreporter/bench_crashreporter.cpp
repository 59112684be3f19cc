// Writing one crash log for a process of 20 threads, and the crash-time
// image sync.

#include "crashreporter/RVCrashImageList.h"
#include "crashreporter/RVCrashLogWriter.h"
#include "crashreporter/RVCrashThreads.h"
#include "crashreporter/RVFrameCursor.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

// Syncs the image list with the loaded images and parks 19 extra threads, so each log covers 20
// threads. Each iteration writes a whole log for the calling thread to /dev/null, and log_bytes
// reports the size of the last log.
static void BM_WriteLogTwentyThreads(benchmark::State& state)
{
    rvcrash_nasync_threads_init();
    rvcrash_async_image_list list;
    rvcrash_nasync_image_list_init(&list, rvcrash_task_self());
    rvcrash_nasync_image_list_sync_loaded(&list, true);

    // The writing thread and 19 parked ones.
    std::vector<rvframe_test_thread_t> threads(19);
    for (auto& t : threads)
        rvframe_test_thread_spawn(&t);

    rvcrash_log_writer writer;
    rvcrash_log_writer_init(&writer, "com.example.bench", "1.0", true);
    // Only the signal number and code are filled in, as a trace trap; every other field stays
    // zero.
    siginfo_t info {};
    info.si_signo = SIGTRAP;
    info.si_code = TRAP_TRACE;
    int fd = open("/dev/null", O_WRONLY);
    uint64_t bytes = 0;
    for (auto _ : state) {
        rvcrash_async_file file;
        // A fresh file over the same descriptor on each pass keeps total_bytes to one log rather
        // than a running sum.
        rvcrash_async_file_init(&file, fd, 0);
        rvcrash_log_writer_write_curthread(&writer, &list, &file, &info);
        rvcrash_async_file_flush(&file);
        bytes = file.total_bytes;
    }
    state.counters["log_bytes"] = static_cast<double>(bytes);
    close(fd);
    rvcrash_log_writer_free(&writer);
    // The parked threads are stopped before the image list is freed, after the writer is gone.
    for (auto& t : threads)
        rvframe_test_thread_stop(&t);
    rvcrash_nasync_image_list_free(&list);
}
BENCHMARK(BM_WriteLogTwentyThreads)->Unit(benchmark::kMillisecond);

// The crash path's check of the image list against the loader's chain.
static void BM_CrashTimeImageSync(benchmark::State& state)
{
    // Only the loader sync is timed. Building a list of this task, reserving 512 entries and
    // freeing the list all run with timing paused, so each pass syncs a fresh, unsynced list.
    for (auto _ : state) {
        state.PauseTiming();
        rvcrash_async_image_list list;
        rvcrash_nasync_image_list_init(&list, rvcrash_task_self());
        rvcrash_nasync_image_list_sync_loaded(&list, false);
        rvcrash_nasync_image_list_reserve(&list, 512);
        state.ResumeTiming();
        benchmark::DoNotOptimize(rvcrash_async_image_list_sync_loader(&list));
        state.PauseTiming();
        rvcrash_nasync_image_list_free(&list);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CrashTimeImageSync)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
