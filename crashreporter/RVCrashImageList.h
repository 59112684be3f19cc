#pragma once
// The process's loaded images, readable from a signal handler that may
// interrupt an update: writers serialise on a spin lock and publish with
// atomic swaps, readers walk without a lock and hold nodes alive through a
// reader count.

#include "crashreporter/RVCrashImage.h"

#include <atomic>

struct rvcrash_async_image_entry {
    rvcrash_async_image image;
    std::atomic<rvcrash_async_image_entry*> prev;
    std::atomic<rvcrash_async_image_entry*> next;
    // Taken from the crash reserve: never freed on its own.
    bool reserved;
    // Set by the crash-time sync for entries the loader still has.
    bool still_loaded;
};

// Nodes and name space set aside while allocation is allowed, for the images
// a crash finds loaded but the list does not yet hold.
struct rvcrash_async_image_reserve {
    rvcrash_async_image_entry* entries;
    size_t capacity;
    size_t used;
    char* names;
    size_t names_capacity;
    size_t names_used;
    // The loader's rendezvous record (struct r_debug), found beforehand.
    uint64_t loader_debug;
    std::atomic<bool> claimed;
};

struct rvcrash_async_image_list {
    std::atomic_flag write_lock;
    rvcrash_task_t task;
    std::atomic<rvcrash_async_image_entry*> head;
    std::atomic<rvcrash_async_image_entry*> tail;
    std::atomic<int32_t> refcount;
    rvcrash_async_image_reserve* reserve;
};

void rvcrash_nasync_image_list_init(rvcrash_async_image_list* list, rvcrash_task_t task);
void rvcrash_nasync_image_list_free(rvcrash_async_image_list* list);
// Adds the image at `header`; one that cannot be read as an image is dropped.
void rvcrash_nasync_image_list_append(rvcrash_async_image_list* list, uint64_t header, int64_t slide, const char* path);
void rvcrash_nasync_image_list_remove(rvcrash_async_image_list* list, uint64_t header);

void rvcrash_async_image_list_set_reading(rvcrash_async_image_list* list, bool enable);
rvcrash_async_image_entry* rvcrash_async_image_list_next(rvcrash_async_image_list* list, rvcrash_async_image_entry* current);
rvcrash_async_image_entry* rvcrash_async_image_containing_address(rvcrash_async_image_list* list, uint64_t address);

// Brings the list in line with the objects the dynamic loader has loaded:
// appends new ones and removes unloaded ones.
// With `load_symbols`, the images' symbol tables are read as well.
void rvcrash_nasync_image_list_sync_loaded(rvcrash_async_image_list* list, bool load_symbols);

// Sets aside room for `capacity` images loaded after the last sync, so that
// rvcrash_async_image_list_sync_loader can list them. Once per list.
void rvcrash_nasync_image_list_reserve(rvcrash_async_image_list* list, size_t capacity);

// The crash path's sync: walks the loader's own object chain (read through
// safe reads, no loader lock) and makes the list hold exactly the objects
// loaded now. New ones come from the reserve, without symbols; unloaded ones
// are unlinked but not freed. Runs once per list, on a list with a reserve,
// while the other threads are suspended; returns false when it did not run.
// Async-safe.
bool rvcrash_async_image_list_sync_loader(rvcrash_async_image_list* list);
