#include "crashreporter/RVCrashImageList.h"

#include <cstdlib>
#include <cstring>
#include <link.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void lockWriters(rvcrash_async_image_list* list)
{
    while (list->write_lock.test_and_set(std::memory_order_acquire)) {
    }
}

void unlockWriters(rvcrash_async_image_list* list)
{
    list->write_lock.clear(std::memory_order_release);
}

} // namespace

void rvcrash_nasync_image_list_init(rvcrash_async_image_list* list, rvcrash_task_t task)
{
    list->write_lock.clear();
    list->task = task;
    list->head.store(nullptr);
    list->tail.store(nullptr);
    list->refcount.store(0);
}

void rvcrash_nasync_image_list_free(rvcrash_async_image_list* list)
{
    rvcrash_async_image_entry* next = nullptr;
    for (auto* entry = list->head.load(); entry != nullptr; entry = next) {
        next = entry->next.load();
        rvcrash_nasync_image_free(&entry->image);
        delete entry;
    }
    list->head.store(nullptr);
    list->tail.store(nullptr);
}

void rvcrash_nasync_image_list_append(rvcrash_async_image_list* list, uint64_t header, int64_t slide, const char* path)
{
    auto* entry = new rvcrash_async_image_entry {};
    if (rvcrash_nasync_image_init(&entry->image, list->task, path, header, slide) != RVCRASH_ESUCCESS) {
        rvcrash_nasync_image_free(&entry->image);
        delete entry;
        return;
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);

    lockWriters(list);
    rvcrash_async_image_entry* tail = list->tail.load();
    if (tail != nullptr) {
        rvcrash_async_image_entry* expected = nullptr;
        tail->next.compare_exchange_strong(expected, entry);
        entry->prev.store(tail);
        list->tail.store(entry);
    } else {
        list->tail.store(entry);
        rvcrash_async_image_entry* expected = nullptr;
        list->head.compare_exchange_strong(expected, entry);
    }
    unlockWriters(list);
}

void rvcrash_nasync_image_list_remove(rvcrash_async_image_list* list, uint64_t header)
{
    lockWriters(list);
    rvcrash_async_image_entry* entry = list->head.load();
    while (entry != nullptr && rvcrash_async_image_base(&entry->image) != header)
        entry = entry->next.load();
    if (entry == nullptr) {
        unlockWriters(list);
        return;
    }

    rvcrash_async_image_entry* prev = entry->prev.load();
    rvcrash_async_image_entry* next = entry->next.load();
    rvcrash_async_image_entry* expected = entry;
    if (prev == nullptr)
        list->head.compare_exchange_strong(expected, next);
    else
        prev->next.compare_exchange_strong(expected, next);

    if (next != nullptr)
        next->prev.store(prev);
    else
        list->tail.store(prev);

    // A reader may still be standing on the node.
    while (list->refcount.load(std::memory_order_acquire) > 0) {
    }
    rvcrash_nasync_image_free(&entry->image);
    delete entry;
    unlockWriters(list);
}

void rvcrash_async_image_list_set_reading(rvcrash_async_image_list* list, bool enable)
{
    list->refcount.fetch_add(enable ? 1 : -1, std::memory_order_seq_cst);
}

rvcrash_async_image_entry* rvcrash_async_image_list_next(rvcrash_async_image_list* list, rvcrash_async_image_entry* current)
{
    if (current == nullptr)
        return list->head.load(std::memory_order_acquire);
    return current->next.load(std::memory_order_acquire);
}

rvcrash_async_image_entry* rvcrash_async_image_containing_address(rvcrash_async_image_list* list, uint64_t address)
{
    for (auto* entry = rvcrash_async_image_list_next(list, nullptr); entry != nullptr; entry = rvcrash_async_image_list_next(list, entry)) {
        uint64_t base = rvcrash_async_image_base(&entry->image);
        if (address >= base && address - base < rvcrash_async_image_text_size(&entry->image))
            return entry;
    }
    return nullptr;
}

namespace {

struct LoadedObject {
    uint64_t header;
    int64_t slide;
    std::string path;
};

std::string executablePath()
{
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return {};
    return std::string(buffer, static_cast<size_t>(n));
}

int collectLoaded(dl_phdr_info* info, size_t, void* data)
{
    auto* out = static_cast<std::vector<LoadedObject>*>(data);
    // The ELF header sits at the start of the first loadable segment.
    const ElfW(Phdr)* first = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_LOAD) {
            first = &info->dlpi_phdr[i];
            break;
        }
    }
    if (first == nullptr || first->p_offset != 0)
        return 0;
    uint64_t header = info->dlpi_addr + first->p_vaddr;
    std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
    if (path.empty())
        path = out->empty() ? executablePath() : std::string("[vdso]");
    out->push_back({ header, static_cast<int64_t>(info->dlpi_addr), path });
    return 0;
}

} // namespace

void rvcrash_nasync_image_list_sync_loaded(rvcrash_async_image_list* list, bool load_symbols)
{
    std::vector<LoadedObject> loaded;
    dl_iterate_phdr(collectLoaded, &loaded);

    std::vector<uint64_t> known;
    rvcrash_async_image_list_set_reading(list, true);
    for (auto* e = rvcrash_async_image_list_next(list, nullptr); e != nullptr; e = rvcrash_async_image_list_next(list, e)) {
        if (e->image.format == RVCRASH_IMAGE_ELF)
            known.push_back(rvcrash_async_image_base(&e->image));
    }
    rvcrash_async_image_list_set_reading(list, false);

    for (uint64_t header : known) {
        bool stillLoaded = false;
        for (const auto& object : loaded)
            stillLoaded = stillLoaded || object.header == header;
        if (!stillLoaded)
            rvcrash_nasync_image_list_remove(list, header);
    }
    for (const auto& object : loaded) {
        bool present = false;
        for (uint64_t header : known)
            present = present || header == object.header;
        if (!present)
            rvcrash_nasync_image_list_append(list, object.header, object.slide, object.path.c_str());
    }

    if (load_symbols) {
        // Only this function and the facade's set-up write the list, one at a
        // time, so walking without the reading mark is safe here.
        for (auto* e = rvcrash_async_image_list_next(list, nullptr); e != nullptr; e = rvcrash_async_image_list_next(list, e))
            rvcrash_nasync_image_load_symbols(&e->image);
    }
}
