/*
 * Reads a Mach-O image that lives in a task's memory by copying the needed ranges into private
 * local mappings and parsing those copies. A memory object records where its copy sits locally and
 * in the task, so that task addresses can be turned into checked local pointers. Image init reads
 * the header, picks the byte order from the magic and maps the load commands; command, segment,
 * section, UUID and symbol lookups then walk that mapped copy. Strings are mapped lazily, a page
 * at a time, until their terminator is found. The symbol lookup maps __LINKEDIT and reports the
 * nearest section-defined symbol at or below a pc through a callback.
 */
#include "crashreporter/RVCrashMachO.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace {

// A fixed page size; every mapping length and page rounding in this file derives from it.
constexpr uint64_t kPageSize = 4096;

// Clears or rounds up the low 12 bits, so 0x1234 truncates to 0x1000 and rounds up to 0x2000.
uint64_t pageTrunc(uint64_t v) { return v & ~(kPageSize - 1); }
uint64_t pageRound(uint64_t v) { return (v + kPageSize - 1) & ~(kPageSize - 1); }

// Segment and section records as they lie in the image, both widths.
struct segment_command_32 {
    uint32_t cmd, cmdsize;
    char segname[16];
    uint32_t vmaddr, vmsize, fileoff, filesize;
    int32_t maxprot, initprot;
    uint32_t nsects, flags;
};
struct segment_command_64 {
    uint32_t cmd, cmdsize;
    char segname[16];
    uint64_t vmaddr, vmsize, fileoff, filesize;
    int32_t maxprot, initprot;
    uint32_t nsects, flags;
};
struct section_32 {
    char sectname[16], segname[16];
    uint32_t addr, size, offset, align, reloff, nreloc, flags, reserved1, reserved2;
};
struct section_64 {
    char sectname[16], segname[16];
    uint64_t addr, size;
    uint32_t offset, align, reloff, nreloc, flags, reserved1, reserved2, reserved3;
};
struct symtab_command {
    uint32_t cmd, cmdsize, symoff, nsyms, stroff, strsize;
};
struct dysymtab_command {
    uint32_t cmd, cmdsize;
    uint32_t ilocalsym, nlocalsym, iextdefsym, nextdefsym, iundefsym, nundefsym;
    uint32_t tocoff, ntoc, modtaboff, nmodtab, extrefsymoff, nextrefsyms, indirectsymoff, nindirectsyms;
    uint32_t extreloff, nextrel, locreloff, nlocrel;
};
struct uuid_command {
    uint32_t cmd, cmdsize;
    uint8_t uuid[16];
};
struct nlist_32 {
    uint32_t n_strx;
    uint8_t n_type, n_sect;
    int16_t n_desc;
    uint32_t n_value;
};
struct nlist_64 {
    uint32_t n_strx;
    uint8_t n_type, n_sect;
    uint16_t n_desc;
    uint64_t n_value;
};

constexpr uint16_t N_ARM_THUMB_DEF = 0x0008;

// Host-order copy of a segment command of either width, so callers need not care which width the
// image uses.
struct SegmentInfo {
    uint64_t vmaddr, vmsize, fileoff, filesize;
    uint32_t nsects;
    const uint8_t* sections; // first section record
};

// Swaps every field through the image's byte order; the caller must already know that cmd points
// to a segment command of the image's width.
bool segmentInfo(const rvcrash_async_macho* image, const void* cmd, SegmentInfo* out)
{
    const auto& bo = image->byteorder;
    if (image->m64) {
        const auto* seg = static_cast<const segment_command_64*>(cmd);
        *out = { bo.swap64(seg->vmaddr), bo.swap64(seg->vmsize), bo.swap64(seg->fileoff), bo.swap64(seg->filesize),
                 bo.swap32(seg->nsects), reinterpret_cast<const uint8_t*>(seg + 1) };
    } else {
        const auto* seg = static_cast<const segment_command_32*>(cmd);
        *out = { bo.swap32(seg->vmaddr), bo.swap32(seg->vmsize), bo.swap32(seg->fileoff), bo.swap32(seg->filesize),
                 bo.swap32(seg->nsects), reinterpret_cast<const uint8_t*>(seg + 1) };
    }
    return true;
}

uint32_t segmentCommandType(const rvcrash_async_macho* image)
{
    return image->m64 ? RVCRASH_LC_SEGMENT_64 : RVCRASH_LC_SEGMENT;
}

size_t segmentCommandSize(const rvcrash_async_macho* image)
{
    return image->m64 ? sizeof(segment_command_64) : sizeof(segment_command_32);
}

} // namespace

// ---- byte order ----

uint16_t macho_swap16(uint16_t v) { return __builtin_bswap16(v); }
uint32_t macho_swap32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t macho_swap64(uint64_t v) { return __builtin_bswap64(v); }
uint16_t macho_nswap16(uint16_t v) { return v; }
uint32_t macho_nswap32(uint32_t v) { return v; }
uint64_t macho_nswap64(uint64_t v) { return v; }

// ---- memory objects ----

int rvcrash_async_mobject_init(rvcrash_async_mobject* mobj, rvcrash_task_t task, uint64_t task_addr, uint64_t length)
{
    // Zeroed first so that rvcrash_async_mobject_free is harmless after any failed return below.
    memset(mobj, 0, sizeof(*mobj));
    // Empty ranges and ranges whose end wraps past 2^64 are refused.
    if (length == 0 || task_addr + length < task_addr)
        return RVCRASH_ENOMEM;
    uint64_t pageStart = pageTrunc(task_addr);
    // Covers whole pages: task_addr 0x10010 with length 0x20 gives pageStart 0x10000 and mapLength
    // pageRound(0x30) = 0x1000.
    uint64_t mapLength = pageRound((task_addr - pageStart) + length);
    // A private read-only snapshot of the pages; the copy fails cleanly
    // where the task has nothing mapped.
    void* local = mmap(nullptr, mapLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (local == MAP_FAILED)
        return RVCRASH_ENOMEM;
    uint64_t offset = task_addr - pageStart;
    if (rvcrash_async_read_addr(task, task_addr, static_cast<uint8_t*>(local) + offset, length) != RVCRASH_ESUCCESS) {
        munmap(local, mapLength);
        return RVCRASH_ENOMEM;
    }
    mprotect(local, mapLength, PROT_READ);
    mobj->vm_address = reinterpret_cast<uintptr_t>(local);
    mobj->vm_length = mapLength;
    mobj->address = mobj->vm_address + offset;
    mobj->task_address = task_addr;
    mobj->length = length;
    // Task address minus local address; rvcrash_async_mobject_remap_address subtracts this value
    // to turn a task address into its local copy.
    mobj->vm_slide = static_cast<int64_t>(task_addr - mobj->address);
    return RVCRASH_ESUCCESS;
}

bool rvcrash_async_mobject_verify_local_pointer(const rvcrash_async_mobject* mobj, uintptr_t address, uint64_t length)
{
    // Both the start bound and wraparound of address + length are checked before the end bound, so
    // a huge length cannot pass.
    if (address < mobj->address || address + length < address)
        return false;
    return address + length <= mobj->address + mobj->length;
}

void* rvcrash_async_mobject_remap_address(const rvcrash_async_mobject* mobj, uint64_t address, uint64_t length)
{
    if (address < mobj->task_address || address + length < address)
        return nullptr;
    // For example, with task_address 0x10010 copied to local 0x7000010, the slide is 0x10010 -
    // 0x7000010 and task address 0x10018 maps to local 0x7000018.
    uintptr_t local = static_cast<uintptr_t>(address - mobj->vm_slide);
    if (!rvcrash_async_mobject_verify_local_pointer(mobj, local, length))
        return nullptr;
    return reinterpret_cast<void*>(local);
}

void rvcrash_async_mobject_free(rvcrash_async_mobject* mobj)
{
    // A zero vm_address means nothing was mapped, as after a failed or never-run init.
    if (mobj->vm_address != 0)
        munmap(reinterpret_cast<void*>(mobj->vm_address), mobj->vm_length);
    memset(mobj, 0, sizeof(*mobj));
}

// ---- image record ----

int rvcrash_nasync_macho_init(rvcrash_async_macho* image, rvcrash_task_t task, const char* path, uint64_t header, int64_t slide)
{
    // Zeroed first so rvcrash_nasync_macho_free releases exactly what was set up, whichever step
    // below fails.
    memset(image, 0, sizeof(*image));
    image->task = task;
    image->name = strdup(path != nullptr ? path : "");
    image->header_addr = header;
    image->vmaddr_slide = slide;

    if (rvcrash_async_read_addr(task, header, &image->header, sizeof(image->header)) != RVCRASH_ESUCCESS)
        return RVCRASH_EINTERNAL;
    // Magic as read decides width and order: the CIGAM values mean the image's byte order is the
    // reverse of ours, so every field read afterwards goes through the swapping functions.
    switch (image->header.magic) {
    case RVCRASH_MH_MAGIC_64:
        image->m64 = true;
        [[fallthrough]];
    case RVCRASH_MH_MAGIC:
        image->byteorder = { macho_nswap16, macho_nswap32, macho_nswap64 };
        break;
    case RVCRASH_MH_CIGAM_64:
        image->m64 = true;
        [[fallthrough]];
    case RVCRASH_MH_CIGAM:
        image->byteorder = { macho_swap16, macho_swap32, macho_swap64 };
        break;
    default:
        return RVCRASH_EINVAL;
    }
    // The 64-bit header carries one extra 4-byte reserved field, hence 32 against 28.
    image->header_size = image->m64 ? 32 : 28;
    image->ncmds = image->byteorder.swap32(image->header.ncmds);

    uint32_t sizeofcmds = image->byteorder.swap32(image->header.sizeofcmds);
    // The load commands follow the header directly; sizeofcmds bytes of them are copied locally.
    int status = rvcrash_async_mobject_init(&image->load_cmds, task, header + image->header_size, sizeofcmds);
    if (status != RVCRASH_ESUCCESS)
        return status;
    image->load_cmds_mapped = true;

    // An image without a __TEXT segment is refused; text_size is taken from its vmsize.
    const void* text = rvcrash_async_macho_find_segment_cmd(image, "__TEXT");
    if (text == nullptr)
        return RVCRASH_EINVAL;
    SegmentInfo seg;
    segmentInfo(image, text, &seg);
    image->text_size = seg.vmsize;
    return RVCRASH_ESUCCESS;
}

void rvcrash_nasync_macho_free(rvcrash_async_macho* image)
{
    free(image->name);
    image->name = nullptr;
    if (image->load_cmds_mapped)
        rvcrash_async_mobject_free(&image->load_cmds);
    image->load_cmds_mapped = false;
}

// Each step checks first that a command header fits in the mapped load commands and then that the
// whole cmdsize does, so callers may read any field within cmdsize.
const void* rvcrash_async_macho_next_command(const rvcrash_async_macho* image, const void* previous)
{
    if (!image->load_cmds_mapped)
        return nullptr;
    const auto& mobj = image->load_cmds;
    const auto& bo = image->byteorder;
    uintptr_t next;
    if (previous == nullptr) {
        if (mobj.length < sizeof(rvcrash_load_command))
            return nullptr;
        next = mobj.address;
    } else {
        const auto* prev = static_cast<const rvcrash_load_command*>(previous);
        uint32_t size = bo.swap32(prev->cmdsize);
        // A zero cmdsize would return the same command forever, so it ends the walk.
        if (size == 0)
            return nullptr;
        next = reinterpret_cast<uintptr_t>(previous) + size;
    }
    if (!rvcrash_async_mobject_verify_local_pointer(&mobj, next, sizeof(rvcrash_load_command)))
        return nullptr;
    const auto* cmd = reinterpret_cast<const rvcrash_load_command*>(next);
    uint32_t size = bo.swap32(cmd->cmdsize);
    // A cmdsize smaller than the command header cannot hold the cmd field and also ends the walk.
    if (size < sizeof(rvcrash_load_command) || !rvcrash_async_mobject_verify_local_pointer(&mobj, next, size))
        return nullptr;
    return cmd;
}

const void* rvcrash_async_macho_next_command_type(const rvcrash_async_macho* image, const void* previous, uint32_t type)
{
    const void* cmd = previous;
    while ((cmd = rvcrash_async_macho_next_command(image, cmd)) != nullptr) {
        if (image->byteorder.swap32(static_cast<const rvcrash_load_command*>(cmd)->cmd) == type)
            return cmd;
    }
    return nullptr;
}

const void* rvcrash_async_macho_find_command(const rvcrash_async_macho* image, uint32_t type)
{
    return rvcrash_async_macho_next_command_type(image, nullptr, type);
}

const void* rvcrash_async_macho_find_segment_cmd(const rvcrash_async_macho* image, const char* segname)
{
    uint32_t type = segmentCommandType(image);
    for (const void* cmd = rvcrash_async_macho_find_command(image, type); cmd != nullptr;
         cmd = rvcrash_async_macho_next_command_type(image, cmd, type)) {
        // Commands too short for a full segment record are skipped so that reading segname and
        // later fields stays inside the command.
        if (image->byteorder.swap32(static_cast<const rvcrash_load_command*>(cmd)->cmdsize) < segmentCommandSize(image))
            continue;
        // segname sits at the same offset in both widths, so the 32-bit view works for 64-bit
        // commands too; 16 bytes are compared because a full-length name has no terminator.
        const char* name = static_cast<const segment_command_32*>(cmd)->segname;
        if (rvcrash_async_strncmp(name, segname, 16) == 0)
            return cmd;
    }
    return nullptr;
}

int rvcrash_async_macho_map_segment(const rvcrash_async_macho* image, const char* segname, rvcrash_async_mobject* mobj)
{
    const void* cmd = rvcrash_async_macho_find_segment_cmd(image, segname);
    if (cmd == nullptr)
        return RVCRASH_ENOTFOUND;
    SegmentInfo seg;
    segmentInfo(image, cmd, &seg);
    // Maps filesize bytes from the slid vmaddr, so only file-backed bytes are copied, not the
    // whole vmsize.
    return rvcrash_async_mobject_init(mobj, image->task, seg.vmaddr + image->vmaddr_slide, seg.filesize);
}

int rvcrash_async_macho_map_section(const rvcrash_async_macho* image, const char* segname, const char* sectname, rvcrash_async_mobject* mobj)
{
    const void* cmd = rvcrash_async_macho_find_segment_cmd(image, segname);
    if (cmd == nullptr)
        return RVCRASH_ENOTFOUND;
    SegmentInfo seg;
    segmentInfo(image, cmd, &seg);
    const auto& bo = image->byteorder;
    size_t sectSize = image->m64 ? sizeof(section_64) : sizeof(section_32);
    for (uint32_t i = 0; i < seg.nsects; ++i) {
        // Section records follow the segment command back to back, each of the image's width.
        const uint8_t* sect = seg.sections + i * sectSize;
        // A section record running past the load commands makes the whole lookup fail rather than
        // just skipping it.
        if (!rvcrash_async_mobject_verify_local_pointer(&image->load_cmds, reinterpret_cast<uintptr_t>(sect), sectSize))
            return RVCRASH_EINVAL;
        const auto* s32 = reinterpret_cast<const section_32*>(sect);
        if (rvcrash_async_strncmp(s32->sectname, sectname, 16) != 0)
            continue;
        uint64_t addr, size;
        if (image->m64) {
            const auto* s64 = reinterpret_cast<const section_64*>(sect);
            addr = bo.swap64(s64->addr);
            size = bo.swap64(s64->size);
        } else {
            addr = bo.swap32(s32->addr);
            size = bo.swap32(s32->size);
        }
        // The first section whose name matches is mapped from its slid address.
        return rvcrash_async_mobject_init(mobj, image->task, addr + image->vmaddr_slide, size);
    }
    return RVCRASH_ENOTFOUND;
}

bool rvcrash_async_macho_uuid(const rvcrash_async_macho* image, uint8_t out[16])
{
    const void* cmd = rvcrash_async_macho_find_command(image, RVCRASH_LC_UUID);
    // A UUID command shorter than the full record is treated as absent.
    if (cmd == nullptr || image->byteorder.swap32(static_cast<const rvcrash_load_command*>(cmd)->cmdsize) < sizeof(uuid_command))
        return false;
    rvcrash_async_memcpy(out, static_cast<const uuid_command*>(cmd)->uuid, 16);
    return true;
}

// ---- lazy strings ----

int rvcrash_async_macho_string_init(rvcrash_async_macho_string* string, const rvcrash_async_macho* image, uint64_t address)
{
    memset(string, 0, sizeof(*string));
    string->image = image;
    string->address = address;
    return RVCRASH_ESUCCESS;
}

// Status is sticky: once a read fails, later calls return that failure without retrying, and a
// found string stays mapped until rvcrash_async_macho_string_free.
static int macho_string_read(rvcrash_async_macho_string* string)
{
    if (string->mapped || string->status != RVCRASH_ESUCCESS)
        return string->status;
    // Map a page at a time until the NUL turns up; a page that cannot be
    // read ends the search.
    uint64_t length = kPageSize - (string->address & (kPageSize - 1));
    for (;;) {
        int status = rvcrash_async_mobject_init(&string->mobj, string->image->task, string->address, length);
        if (status != RVCRASH_ESUCCESS) {
            string->status = status;
            return status;
        }
        const char* p = reinterpret_cast<const char*>(string->mobj.address);
        for (uint64_t i = 0; i < length; ++i) {
            if (p[i] == '\0') {
                string->length = i;
                string->mapped = true;
                return RVCRASH_ESUCCESS;
            }
        }
        rvcrash_async_mobject_free(&string->mobj);
        length += kPageSize;
        // Strings longer than 64 MiB are given up on with RVCRASH_EINVAL.
        if (length > (64u << 20)) {
            string->status = RVCRASH_EINVAL;
            return string->status;
        }
    }
}

int rvcrash_async_macho_string_get_length(rvcrash_async_macho_string* string, uint64_t* length)
{
    int status = macho_string_read(string);
    if (status == RVCRASH_ESUCCESS)
        *length = string->length;
    return status;
}

int rvcrash_async_macho_string_get_pointer(rvcrash_async_macho_string* string, const char** pointer)
{
    // Any failure is reported as RVCRASH_EACCESS here, while get_length passes the stored status
    // through.
    if (macho_string_read(string) != RVCRASH_ESUCCESS)
        return RVCRASH_EACCESS;
    *pointer = reinterpret_cast<const char*>(string->mobj.address);
    return RVCRASH_ESUCCESS;
}

void rvcrash_async_macho_string_free(rvcrash_async_macho_string* string)
{
    if (string->mapped)
        rvcrash_async_mobject_free(&string->mobj);
    string->mapped = false;
}

// ---- symbol table ----

namespace {

// Best symbol so far; strx indexes the string table, desc carries the thumb flag.
struct SymbolCandidate {
    bool found;
    uint64_t value;
    uint16_t desc;
    uint32_t strx;
};

template <typename NList>
void scanSymbols(const rvcrash_async_macho* image, const NList* table, uint32_t first, uint32_t count, uint64_t pc, SymbolCandidate* best)
{
    const auto& bo = image->byteorder;
    for (uint32_t i = first; i < first + count; ++i) {
        const NList& n = table[i];
        // Section-defined, no debugging bits, external or not.
        if ((n.n_type & 0xee) != 0x0e)
            continue;
        // The table's width picks the swap: 8-byte n_value for nlist_64, 4-byte otherwise.
        uint64_t value = sizeof(n.n_value) == 8 ? bo.swap64(n.n_value) : bo.swap32(static_cast<uint32_t>(n.n_value));
        if (value > pc)
            continue;
        // Keeps the highest value not above pc; on a tie the first seen wins, so with a dysymtab
        // an external symbol beats a local one at the same address.
        if (!best->found || value > best->value)
            *best = { true, value, bo.swap16(static_cast<uint16_t>(n.n_desc)), bo.swap32(n.n_strx) };
    }
}

} // namespace

int rvcrash_async_macho_find_symbol(const rvcrash_async_macho* image, uint64_t pc, rvcrash_async_found_symbol_cb callback, void* ctx)
{
    const auto& bo = image->byteorder;
    const auto* symtab = static_cast<const symtab_command*>(rvcrash_async_macho_find_command(image, RVCRASH_LC_SYMTAB));
    if (symtab == nullptr || bo.swap32(symtab->cmdsize) < sizeof(symtab_command))
        return RVCRASH_ENOTFOUND;
    const auto* dysymtab = static_cast<const dysymtab_command*>(rvcrash_async_macho_find_command(image, RVCRASH_LC_DYSYMTAB));
    // A truncated dysymtab is ignored and the whole table is scanned instead.
    if (dysymtab != nullptr && bo.swap32(dysymtab->cmdsize) < sizeof(dysymtab_command))
        dysymtab = nullptr;

    const void* linkeditCmd = rvcrash_async_macho_find_segment_cmd(image, "__LINKEDIT");
    if (linkeditCmd == nullptr)
        return RVCRASH_EINTERNAL;
    SegmentInfo linkedit;
    segmentInfo(image, linkeditCmd, &linkedit);
    rvcrash_async_mobject mobj;
    if (rvcrash_async_macho_map_segment(image, "__LINKEDIT", &mobj) != RVCRASH_ESUCCESS)
        return RVCRASH_EINTERNAL;

    // File offsets into the segment become task addresses.
    uint64_t base = linkedit.vmaddr - linkedit.fileoff + image->vmaddr_slide;
    uint32_t nsyms = bo.swap32(symtab->nsyms);
    size_t entrySize = image->m64 ? sizeof(nlist_64) : sizeof(nlist_32);
    // Both tables must lie wholly inside the mapped __LINKEDIT, otherwise remap returns null and
    // the lookup fails.
    const void* table = rvcrash_async_mobject_remap_address(&mobj, base + bo.swap32(symtab->symoff), uint64_t(nsyms) * entrySize);
    uint32_t strsize = bo.swap32(symtab->strsize);
    const char* strings = static_cast<const char*>(rvcrash_async_mobject_remap_address(&mobj, base + bo.swap32(symtab->stroff), strsize));
    if (table == nullptr || strings == nullptr) {
        rvcrash_async_mobject_free(&mobj);
        return RVCRASH_EINTERNAL;
    }

    // Symbol values are unslid addresses, so the pc is compared in the same space.
    uint64_t unslid = pc - image->vmaddr_slide;
    SymbolCandidate best {};
    auto scan = [&](uint32_t first, uint32_t count) {
        if (image->m64)
            scanSymbols(image, static_cast<const nlist_64*>(table), first, count, unslid, &best);
        else
            scanSymbols(image, static_cast<const nlist_32*>(table), first, count, unslid, &best);
    };
    // With a dysymtab only the defined external and local ranges are scanned; undefined symbols
    // are left out.
    if (dysymtab != nullptr) {
        uint32_t iext = bo.swap32(dysymtab->iextdefsym), next = bo.swap32(dysymtab->nextdefsym);
        uint32_t iloc = bo.swap32(dysymtab->ilocalsym), nloc = bo.swap32(dysymtab->nlocalsym);
        // Sums are taken in 64 bits so an index plus count near 2^32 cannot wrap past the nsyms
        // check.
        if (uint64_t(iext) + next > nsyms || uint64_t(iloc) + nloc > nsyms) {
            rvcrash_async_mobject_free(&mobj);
            return RVCRASH_EINVAL;
        }
        scan(iext, next);
        scan(iloc, nloc);
    } else {
        scan(0, nsyms);
    }

    if (!best.found) {
        rvcrash_async_mobject_free(&mobj);
        return RVCRASH_ENOTFOUND;
    }
    if (best.strx >= strsize) {
        rvcrash_async_mobject_free(&mobj);
        return RVCRASH_EINVAL;
    }
    const char* name = strings + best.strx;
    bool terminated = false;
    // The name must end within the string table so the callback can treat it as a C string.
    for (uint32_t i = best.strx; i < strsize; ++i) {
        if (strings[i] == '\0') {
            terminated = true;
            break;
        }
    }
    if (!terminated) {
        rvcrash_async_mobject_free(&mobj);
        return RVCRASH_EINVAL;
    }
    uint64_t start = best.value;
    // A thumb definition gets the low address bit set, as a thumb function pointer would have.
    if (best.desc & N_ARM_THUMB_DEF)
        start |= 1;
    // The name points into the __LINKEDIT copy freed just after, so the callback must copy it if
    // it is needed later.
    callback(start + image->vmaddr_slide, name, ctx);
    rvcrash_async_mobject_free(&mobj);
    return RVCRASH_ESUCCESS;
}
