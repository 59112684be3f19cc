/*
 * Keeps a doubly linked list of the process's loaded images that a crash handler can walk without
 * a lock, and brings it in line with the dynamic loader in two ways. In normal context, writers
 * append and remove nodes under a spin lock and publish links with atomic stores; removal waits
 * for the reader count to reach zero before freeing a node. sync_loaded lists objects through
 * dl_iterate_phdr and diffs them against the list by header address. At crash time, sync_loader
 * walks the loader's r_debug and link_map chains with checked reads, marks the entries still
 * loaded, fills reserve nodes for new objects and unlinks, without freeing, the ones gone. It
 * needs rvcrash_nasync_image_list_reserve to have run first.
 */
#include "crashreporter/RVCrashImageList.h"

#include <cstdlib>
#include <cstring>
#include <link.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Spins until this thread sets the flag. The acquire pairs with the release in unlockWriters, so
// one writer's link changes are visible to the next. There is no backoff, and a holder that stops
// mid-update blocks every later writer.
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

// Must run before any other call: append, remove and the readers all start from head and tail. A
// refcount of 0 means no reader is walking.
void rvcrash_nasync_image_list_init(rvcrash_async_image_list* list, rvcrash_task_t task)
{
    list->write_lock.clear();
    list->task = task;
    list->head.store(nullptr);
    list->tail.store(nullptr);
    list->refcount.store(0);
    list->reserve = nullptr;
}

// Frees only nodes allocated one by one. Reserved nodes live in the reserve's entries array, which
// is released afterwards as one block along with the name pool. Expects no reader or writer to be
// running.
void rvcrash_nasync_image_list_free(rvcrash_async_image_list* list)
{
    rvcrash_async_image_entry* next = nullptr;
    for (auto* entry = list->head.load(); entry != nullptr; entry = next) {
        // The successor is read before the node can be freed.
        next = entry->next.load();
        if (!entry->reserved) {
            rvcrash_nasync_image_free(&entry->image);
            delete entry;
        }
    }
    list->head.store(nullptr);
    list->tail.store(nullptr);
    if (list->reserve != nullptr) {
        delete[] list->reserve->entries;
        delete[] list->reserve->names;
        delete list->reserve;
        list->reserve = nullptr;
    }
}

void rvcrash_nasync_image_list_append(rvcrash_async_image_list* list, uint64_t header, int64_t slide, const char* path)
{
    // The image is read completely before the node is linked, so a reader never reaches a
    // half-filled node. An image that fails to read is freed and dropped without notice.
    auto* entry = new rvcrash_async_image_entry {};
    if (rvcrash_nasync_image_init(&entry->image, list->task, path, header, slide) != RVCRASH_ESUCCESS) {
        rvcrash_nasync_image_free(&entry->image);
        delete entry;
        return;
    }
    // Makes the image fields visible before the node becomes reachable through head or a next
    // link.
    std::atomic_thread_fence(std::memory_order_seq_cst);

    lockWriters(list);
    rvcrash_async_image_entry* tail = list->tail.load();
    if (tail != nullptr) {
        rvcrash_async_image_entry* expected = nullptr;
        // Links the node only if the tail's next is still empty. prev is set after the node is
        // reachable; the readers shown here follow next only.
        tail->next.compare_exchange_strong(expected, entry);
        entry->prev.store(tail);
        list->tail.store(entry);
    } else {
        // Empty list: tail is set first, then head.
        list->tail.store(entry);
        rvcrash_async_image_entry* expected = nullptr;
        list->head.compare_exchange_strong(expected, entry);
    }
    unlockWriters(list);
}

// Linear search for the first node whose base equals `header`. An unknown header leaves the list
// unchanged.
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
    // The compare-exchange moves the predecessor's link (or head) past the node only if it still
    // points at the node.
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
    // The wait above happens with the writer lock held, so other writers also wait until every
    // reader has cleared its mark. Reserved nodes stay in the reserve array and are not freed
    // here.
    if (!entry->reserved) {
        rvcrash_nasync_image_free(&entry->image);
        delete entry;
    }
    unlockWriters(list);
}

// One counter for the whole list, not per node, so marks from different readers add up. Each true
// call must be paired with one false call, or remove spins forever.
void rvcrash_async_image_list_set_reading(rvcrash_async_image_list* list, bool enable)
{
    list->refcount.fetch_add(enable ? 1 : -1, std::memory_order_seq_cst);
}

// A null `current` returns the head. The acquire loads pair with the writers' stores, so a node's
// fields are visible once it is reached.
rvcrash_async_image_entry* rvcrash_async_image_list_next(rvcrash_async_image_list* list, rvcrash_async_image_entry* current)
{
    if (current == nullptr)
        return list->head.load(std::memory_order_acquire);
    return current->next.load(std::memory_order_acquire);
}

// Returns the first entry whose range [base, base + text size) holds the address, e.g. base
// 0x400000 and size 0x1000 match 0x400fff but not 0x401000. Comparing `address - base` avoids
// overflowing base + size. Callers hold the reading mark around the call.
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

// readlink does not add a terminator, so its length is used directly. The result is empty on
// failure and cut at 4095 bytes.
std::string executablePath()
{
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return {};
    return std::string(buffer, static_cast<size_t>(n));
}

// Called by dl_iterate_phdr once per object; returning 0 keeps the walk going. Objects whose first
// PT_LOAD does not map file offset 0 are skipped, since their header would not be at that
// segment's start.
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
    // The header is the load bias plus p_vaddr: a bias of 0x7f0000000000 with p_vaddr 0 gives the
    // bias itself, while a fixed-address executable with bias 0 and p_vaddr 0x400000 gives
    // 0x400000.
    uint64_t header = info->dlpi_addr + first->p_vaddr;
    std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
    // An object without a name is taken as the executable if it is the first one reported, and
    // labelled "[vdso]" otherwise.
    if (path.empty())
        path = out->empty() ? executablePath() : std::string("[vdso]");
    out->push_back({ header, static_cast<int64_t>(info->dlpi_addr), path });
    return 0;
}

} // namespace

// The loader's objects and the known ELF headers are copied first; append and remove then run with
// the reading mark cleared, because remove would otherwise wait on this thread's own mark forever.
// Objects are matched by header address alone, so an object replaced by another at the same header
// counts as unchanged. Mach-O entries are never touched.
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

// ---- the crash path's sync with the loader ----

namespace {

// Name bytes set aside per reserved entry. reserve(16) gives a 2048-byte pool shared by all
// entries, so one long name can use room a later one would need.
constexpr size_t kReservedNameBytes = 128;
// Bounds the walk of a chain that a stopped loader may have left half made.
constexpr int kMaxLoaderObjects = 8192;
// Bounds the walk over the namespaces linked by r_next.
constexpr int kMaxNamespaces = 64;

// Copies sizeof(T) bytes through the checked read. Address 0 fails without reading, and any read
// error returns false so the caller stops following a chain.
template <typename T>
bool readSelf(rvcrash_task_t task, uint64_t address, T* out)
{
    return address != 0 && rvcrash_async_read_addr(task, address, out, sizeof(T)) == RVCRASH_ESUCCESS;
}

// The rendezvous record the loader itself keeps current: the executable's
// DT_DEBUG entry points at it. The `_r_debug` an executable sees may be a
// copy made by a copy relocation.
uint64_t loaderDebugRecord()
{
    // Scans the executable's own dynamic section for a nonzero DT_DEBUG and falls back to
    // `_r_debug` when there is none. It runs while the reserve is made, so the crash path only
    // reads the stored address.
    for (const ElfW(Dyn)* d = _DYNAMIC; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_DEBUG && d->d_un.d_ptr != 0)
            return d->d_un.d_ptr;
    }
    return reinterpret_cast<uintptr_t>(&_r_debug);
}

// Two images count as the same when header address, text size and build-id bytes all match; two
// without a build id at the same header with the same text size are equal.
bool sameElf(const rvcrash_async_elf& a, const rvcrash_async_elf& b)
{
    if (a.header_addr != b.header_addr || a.text_size != b.text_size || a.build_id_len != b.build_id_len)
        return false;
    for (uint32_t i = 0; i < a.build_id_len; ++i) {
        if (a.build_id[i] != b.build_id[i])
            return false;
    }
    return true;
}

// Reads the loaded object whose load bias is `bias` into `image`. Its ELF
// header starts its first loadable segment, which the bias moves.
bool readLoadedObject(rvcrash_task_t task, uint64_t bias, rvcrash_async_elf* image)
{
    // The phentsize check and the 256-header cap keep garbage data from driving the loop. Only the
    // first PT_LOAD is looked at; if it does not start at file offset 0, the object counts as
    // unreadable. The image is read with no name and with slide equal to the bias.
    ElfW(Ehdr) eh;
    if (!readSelf(task, bias, &eh) || eh.e_phentsize != sizeof(ElfW(Phdr)) || eh.e_phnum > 256)
        return false;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        ElfW(Phdr) ph;
        if (!readSelf(task, bias + eh.e_phoff + i * sizeof(ph), &ph))
            return false;
        if (ph.p_type == PT_LOAD)
            return ph.p_offset == 0 && rvcrash_async_elf_init(image, task, nullptr, bias + ph.p_vaddr, int64_t(bias)) == RVCRASH_ESUCCESS;
    }
    return false;
}

// Copies the loader's name of an object into the reserve.
char* reserveName(rvcrash_task_t task, rvcrash_async_image_reserve* reserve, uint64_t address)
{
    // Copies one byte at a time through checked reads until a NUL, a failed read or the room runs
    // out, and always terminates. With 5 bytes left, "libfoo.so" is stored as "libf" and uses all
    // 5 bytes. Address 0 gives an empty name. nullptr is returned only when the pool is already
    // full.
    char* out = reserve->names + reserve->names_used;
    size_t room = reserve->names_capacity - reserve->names_used;
    if (room == 0)
        return nullptr;
    size_t len = 0;
    while (address != 0 && len + 1 < room) {
        char c;
        if (!readSelf(task, address + len, &c) || c == 0)
            break;
        out[len++] = c;
    }
    out[len] = 0;
    reserve->names_used += len + 1;
    return out;
}

void appendLinked(rvcrash_async_image_list* list, rvcrash_async_image_entry* entry)
{
    // The last node by the forward links, which stay whole even where a
    // stopped writer left `tail` behind.
    rvcrash_async_image_entry* last = nullptr;
    for (auto* e = list->head.load(); e != nullptr; e = e->next.load())
        last = e;
    // The entry's contents are complete before any link points at it. The stores take no lock and
    // rely on the other threads being suspended.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    entry->prev.store(last);
    if (last != nullptr)
        last->next.store(entry);
    else
        list->head.store(entry);
    // tail moves last and always ends on the new node.
    list->tail.store(entry);
}

// The object is read straight into the next free reserve node (or into a local scratch image when
// the reserve is full), so a new image needs no copy. Every matching ELF entry gets marked. The
// spare is used only when nothing matched, the read worked and a spare exists; otherwise `used`
// does not move and the next call overwrites it. With a full reserve, a new object stays unlisted.
void noteLoadedObject(rvcrash_async_image_list* list, const link_map& map)
{
    rvcrash_async_image_reserve* reserve = list->reserve;
    const uint64_t bias = map.l_addr;
    rvcrash_async_image_entry* spare = reserve->used < reserve->capacity ? &reserve->entries[reserve->used] : nullptr;
    rvcrash_async_elf scratch;
    rvcrash_async_elf* loaded = spare != nullptr ? &spare->image.elf : &scratch;
    const bool readable = readLoadedObject(list->task, bias, loaded);

    bool known = false;
    for (auto* e = list->head.load(); e != nullptr; e = e->next.load()) {
        if (e->image.format != RVCRASH_IMAGE_ELF)
            continue;
        // An object that cannot be read here (a fixed-address executable
        // has its header elsewhere) keeps what the last sync found for it.
        if (readable ? sameElf(e->image.elf, *loaded) : e->image.elf.slide == int64_t(bias)) {
            e->still_loaded = true;
            known = true;
        }
    }
    if (known || !readable || spare == nullptr)
        return;

    spare->image.format = RVCRASH_IMAGE_ELF;
    // The name is nullptr when the name pool is full. The image gets no symbols here.
    spare->image.elf.name = reserveName(list->task, reserve, reinterpret_cast<uintptr_t>(map.l_name));
    spare->reserved = true;
    spare->still_loaded = true;
    // Incrementing `used` is what hands the node over to the list.
    ++reserve->used;
    appendLinked(list, spare);
}

// Unlinks ELF entries the sync did not mark; `prev` tracks the last node kept. Nodes stay
// allocated, and reserved ones still count in `used`.
void unlinkUnloaded(rvcrash_async_image_list* list)
{
    rvcrash_async_image_entry* prev = nullptr;
    for (auto* e = list->head.load(); e != nullptr;) {
        rvcrash_async_image_entry* next = e->next.load();
        if (e->image.format == RVCRASH_IMAGE_ELF && !e->still_loaded) {
            // Unlinked only: a suspended reader may stand on it.
            if (prev != nullptr)
                prev->next.store(next);
            else
                list->head.store(next);
            if (next != nullptr)
                next->prev.store(prev);
            else
                list->tail.store(prev);
        } else {
            prev = e;
        }
        e = next;
    }
}

} // namespace

// Runs once per list: a second call returns unchanged, even with a different capacity. The
// value-initialised entries start with `claimed` false and `used` 0.
void rvcrash_nasync_image_list_reserve(rvcrash_async_image_list* list, size_t capacity)
{
    if (list->reserve != nullptr)
        return;
    auto* reserve = new rvcrash_async_image_reserve {};
    reserve->entries = new rvcrash_async_image_entry[capacity] {};
    reserve->capacity = capacity;
    reserve->names_capacity = capacity * kReservedNameBytes;
    reserve->names = new char[reserve->names_capacity];
    reserve->loader_debug = loaderDebugRecord();
    // Every reserve field is written before the pointer is published, so a crash handler that sees
    // the reserve sees it whole.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    list->reserve = reserve;
}

bool rvcrash_async_image_list_sync_loader(rvcrash_async_image_list* list)
{
    rvcrash_async_image_reserve* reserve = list->reserve;
    bool expected = false;
    // The compare-exchange lets only the first caller run, even if several threads crash.
    if (reserve == nullptr || !reserve->claimed.compare_exchange_strong(expected, true))
        return false;
    // A writer stopped inside an update keeps the lock for good; the forward
    // links this sync follows are whole at every step of an update, and the
    // writer does not run again before the process ends.
    const bool locked = !list->write_lock.test_and_set(std::memory_order_acquire);

    // Marks are cleared on every entry, Mach-O ones too; unlinkUnloaded looks only at ELF entries.
    for (auto* e = list->head.load(); e != nullptr; e = e->next.load())
        e->still_loaded = false;

    // Unloaded images are dropped only when every chain was read to its end.
    bool whole = true;
    // Counts objects across all namespaces, so the 8192 cap is a total.
    int objects = 0;
    int namespaces = 0;
    for (uint64_t record = reserve->loader_debug; record != 0;) {
        // The record is zeroed. Only the base part is read at first; the full record is read when
        // the version is 2 or more, and a failed read ends the walk after this namespace.
        r_debug_extended debug {};
        if (++namespaces > kMaxNamespaces || !readSelf(list->task, record, &debug.base)) {
            whole = false;
            break;
        }
        // Every namespace has its chain; the record links them from version 2.
        if (debug.base.r_version >= 2 && !readSelf(list->task, record, &debug))
            debug.r_next = nullptr;
        uint64_t address = reinterpret_cast<uintptr_t>(debug.base.r_map);
        for (; address != 0 && objects < kMaxLoaderObjects; ++objects) {
            link_map map;
            if (!readSelf(list->task, address, &map))
                break;
            noteLoadedObject(list, map);
            address = reinterpret_cast<uintptr_t>(map.l_next);
        }
        // A nonzero address means the chain was cut short by a failed read or the object cap.
        // Nothing is then unlinked, but objects already added from the reserve stay.
        if (address != 0) {
            whole = false;
            break;
        }
        record = debug.base.r_version >= 2 ? reinterpret_cast<uintptr_t>(debug.r_next) : 0;
    }
    if (whole)
        unlinkUnloaded(list);

    if (locked)
        unlockWriters(list);
    // true means the sync ran, even when a chain was cut short.
    return true;
}
