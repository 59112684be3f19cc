/*
 * Describes one loaded ELF image of a task for crash reports. Init reads the ELF and program
 * headers through task reads to get the executable extent, CPU type and GNU build ID, using only
 * stack buffers. Symbol loading is separate and lazy: it does allocate. It gathers function
 * symbols from the in-memory dynamic table and from the file's own symbol table, sorts and
 * de-duplicates them by start, and publishes one array plus one string pool. The lookup then
 * binary-searches that array and reports the nearest symbol at or below a pc through a callback.
 */
#include "crashreporter/RVCrashImage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

#if __SIZEOF_POINTER__ == 8
constexpr unsigned char kNativeClass = ELFCLASS64;
#else
constexpr unsigned char kNativeClass = ELFCLASS32;
#endif

template <typename T>
bool readTask(rvcrash_task_t task, uint64_t address, T* out, size_t count = 1)
{
    // True only when the whole sizeof(T) * count bytes were read successfully.
    return rvcrash_async_read_addr(task, address, out, sizeof(T) * count) == RVCRASH_ESUCCESS;
}

void cpuForMachine(unsigned machine, uint32_t* type, uint32_t* subtype)
{
    switch (machine) {
    case EM_X86_64: *type = RVCRASH_CPU_TYPE_X86_64; *subtype = RVCRASH_CPU_SUBTYPE_X86_ALL; return;
    case EM_386: *type = RVCRASH_CPU_TYPE_X86; *subtype = RVCRASH_CPU_SUBTYPE_X86_ALL; return;
    case EM_ARM: *type = RVCRASH_CPU_TYPE_ARM; *subtype = RVCRASH_CPU_SUBTYPE_ARM_V7; return;
    case EM_AARCH64: *type = RVCRASH_CPU_TYPE_ARM64; *subtype = 0; return;
    case EM_PPC: *type = RVCRASH_CPU_TYPE_POWERPC; *subtype = 0; return;
    }
    *type = 0;
    *subtype = 0;
}

// Walks the notes one record at a time, so nothing is allocated.
bool readBuildId(rvcrash_async_elf* image, uint64_t address, uint64_t size)
{
    // Bounds the walk when a note segment reports a bogus size.
    if (size == 0 || size > 65536)
        return false;
    uint64_t pos = 0;
    while (pos + sizeof(ElfW(Nhdr)) <= size) {
        ElfW(Nhdr) nh;
        if (!readTask(image->task, address + pos, &nh))
            return false;
        uint64_t nameOff = pos + sizeof(nh);
        // Name and descriptor are each padded to 4 bytes. With pos 0, namesz 4 and descsz 20,
        // nameOff is 12 (the 12-byte header), descOff is 16 and next is 36.
        uint64_t descOff = nameOff + ((uint64_t(nh.n_namesz) + 3) & ~uint64_t(3));
        uint64_t next = descOff + ((uint64_t(nh.n_descsz) + 3) & ~uint64_t(3));
        // next <= pos catches a wrapped sum, and next > size stops a note from running past its
        // segment.
        if (next > size || next <= pos)
            return false;
        char name[4];
        if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 && readTask(image->task, address + nameOff, name, 4)
            && rvcrash_async_strncmp(name, "GNU", 4) == 0) {
            // A longer ID is truncated to the capacity of build_id.
            uint32_t len = nh.n_descsz < sizeof(image->build_id) ? nh.n_descsz : uint32_t(sizeof(image->build_id));
            if (!readTask(image->task, address + descOff, image->build_id, len))
                return false;
            image->build_id_len = len;
            return true;
        }
        pos = next;
    }
    return false;
}

struct PendingSymbol {
    uint64_t start;
    uint64_t size;
    std::string name;
};

bool wantedSymbol(const ElfW(Sym)& sym)
{
    // ELF64_ST_TYPE takes the same low four bits as its 32-bit form, so it serves both classes.
    // Undefined (imported) and zero-valued entries are skipped because they name no code in this
    // image.
    unsigned type = ELF64_ST_TYPE(sym.st_info);
    return (type == STT_FUNC || type == STT_GNU_IFUNC) && sym.st_shndx != SHN_UNDEF && sym.st_value != 0;
}

void addSymbols(const std::vector<ElfW(Sym)>& syms, const std::vector<char>& strings, int64_t slide,
                std::vector<PendingSymbol>* out)
{
    for (const auto& sym : syms) {
        // Skips wanted symbols whose name offset lies outside the string table.
        if (!wantedSymbol(sym) || sym.st_name >= strings.size())
            continue;
        const char* name = strings.data() + sym.st_name;
        size_t maxLen = strings.size() - sym.st_name;
        size_t len = strnlen(name, maxLen);
        // len == maxLen means no terminator before the table ends; both that and empty names are
        // dropped.
        if (len == 0 || len == maxLen)
            continue;
        // st_value is relative to the link address, so adding the slide gives the runtime start.
        out->push_back({ static_cast<uint64_t>(sym.st_value + slide), sym.st_size, std::string(name, len) });
    }
}

uint64_t dynamicPointer(const rvcrash_async_elf* image, uint64_t value)
{
    // The loader relocates most dynamic entries in place; the vDSO's stay
    // relative to its base.
    return value < image->header_addr ? value + image->slide : value;
}

size_t gnuHashSymbolCount(rvcrash_task_t task, uint64_t address)
{
    uint32_t header[4];
    if (!readTask(task, address, header, 4))
        return 0;
    // GNU hash header: bucket count, index of the first hashed symbol, and bloom word count. The
    // bloom words are address-sized, and the bucket array follows them, then the chain array.
    uint32_t nbuckets = header[0], symoffset = header[1], bloomSize = header[2];
    uint64_t bucketsAddr = address + 16 + uint64_t(bloomSize) * sizeof(ElfW(Addr));
    std::vector<uint32_t> buckets(nbuckets);
    if (nbuckets == 0 || !readTask(task, bucketsAddr, buckets.data(), nbuckets))
        return 0;
    // The largest bucket value starts the last chain. Walking that chain to the entry with its low
    // bit set ends at the last symbol. With symoffset 5 and last 40, if chain[35] is even and
    // chain[36] is odd, the result is 37.
    uint32_t last = *std::max_element(buckets.begin(), buckets.end());
    // Every bucket below symoffset means no hashed symbols, so only the first symoffset entries
    // exist.
    if (last < symoffset)
        return symoffset;
    uint64_t chainAddr = bucketsAddr + uint64_t(nbuckets) * 4;
    for (uint32_t i = last;; ++i) {
        uint32_t entry;
        if (!readTask(task, chainAddr + uint64_t(i - symoffset) * 4, &entry))
            return i;
        if (entry & 1)
            return i + 1;
    }
}

void collectDynamicSymbols(rvcrash_async_elf* image, const std::vector<ElfW(Phdr)>& phdrs, std::vector<PendingSymbol>* out)
{
    for (const auto& ph : phdrs) {
        if (ph.p_type != PT_DYNAMIC)
            continue;
        // An empty dynamic segment, or one that can't be read, ends the search without trying
        // another PT_DYNAMIC.
        size_t count = ph.p_memsz / sizeof(ElfW(Dyn));
        std::vector<ElfW(Dyn)> dyn(count);
        if (count == 0 || !readTask(image->task, ph.p_vaddr + image->slide, dyn.data(), count))
            return;
        uint64_t symtab = 0, strtab = 0, strsz = 0, hash = 0, gnuHash = 0;
        for (const auto& d : dyn) {
            if (d.d_tag == DT_NULL)
                break;
            switch (d.d_tag) {
            case DT_SYMTAB: symtab = dynamicPointer(image, d.d_un.d_ptr); break;
            case DT_STRTAB: strtab = dynamicPointer(image, d.d_un.d_ptr); break;
            case DT_STRSZ: strsz = d.d_un.d_val; break;
            case DT_HASH: hash = dynamicPointer(image, d.d_un.d_ptr); break;
            case DT_GNU_HASH: gnuHash = dynamicPointer(image, d.d_un.d_ptr); break;
            }
        }
        size_t nsyms = 0;
        // The DT_HASH header's second word is the chain count, which equals the number of symbols.
        // It is preferred because no chain walk is needed.
        if (hash != 0) {
            uint32_t words[2];
            if (readTask(image->task, hash, words, 2))
                nsyms = words[1];
        } else if (gnuHash != 0) {
            nsyms = gnuHashSymbolCount(image->task, gnuHash);
        }
        // The caps bound the two allocations below when the dynamic table holds garbage.
        if (symtab == 0 || strtab == 0 || strsz == 0 || nsyms == 0 || nsyms > (1u << 24) || strsz > (1u << 28))
            return;
        std::vector<ElfW(Sym)> syms(nsyms);
        std::vector<char> strings(strsz);
        if (!readTask(image->task, symtab, syms.data(), nsyms) || !readTask(image->task, strtab, strings.data(), strsz))
            return;
        addSymbols(syms, strings, image->slide, out);
        // Only the first PT_DYNAMIC segment is ever used.
        return;
    }
}

bool preadAll(int fd, void* buffer, size_t len, off_t offset)
{
    auto* p = static_cast<char*>(buffer);
    while (len > 0) {
        ssize_t n = pread(fd, p, len, offset);
        // End of file and any error both fail the read. A short read loops on for the rest.
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

void collectFileSymbols(rvcrash_async_elf* image, std::vector<PendingSymbol>* out)
{
    // Only absolute paths are opened, so a relative or missing name gives no file symbols.
    if (image->name == nullptr || image->name[0] != '/')
        return;
    int fd = open(image->name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ElfW(Ehdr) eh;
    if (preadAll(fd, &eh, sizeof(eh), 0) && memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_ident[EI_CLASS] == kNativeClass
        && eh.e_shentsize == sizeof(ElfW(Shdr)) && eh.e_shnum > 0 && eh.e_shnum < 65280) {
        std::vector<ElfW(Shdr)> sections(eh.e_shnum);
        if (preadAll(fd, sections.data(), sizeof(ElfW(Shdr)) * sections.size(), static_cast<off_t>(eh.e_shoff))) {
            for (const auto& sh : sections) {
                // sh_link names the string table; a link out of range or an unexpected entry size
                // skips that section.
                if (sh.sh_type != SHT_SYMTAB || sh.sh_link >= sections.size() || sh.sh_entsize != sizeof(ElfW(Sym)))
                    continue;
                const auto& strSection = sections[sh.sh_link];
                size_t nsyms = sh.sh_size / sizeof(ElfW(Sym));
                // Too large a table ends the scan rather than trying another symbol table.
                if (nsyms > (1u << 24) || strSection.sh_size > (1u << 28))
                    break;
                std::vector<ElfW(Sym)> syms(nsyms);
                std::vector<char> strings(strSection.sh_size);
                if (preadAll(fd, syms.data(), nsyms * sizeof(ElfW(Sym)), static_cast<off_t>(sh.sh_offset))
                    && preadAll(fd, strings.data(), strings.size(), static_cast<off_t>(strSection.sh_offset)))
                    addSymbols(syms, strings, image->slide, out);
                // Only the first usable SHT_SYMTAB is read, whether or not its reads succeeded.
                break;
            }
        }
    }
    close(fd);
}

} // namespace

int rvcrash_async_elf_init(rvcrash_async_elf* image, rvcrash_task_t task, char* name, uint64_t header, int64_t slide)
{
    // Every field is reset before any read, so an image whose init failed still holds values that
    // the free function can release.
    image->task = task;
    image->header_addr = header;
    image->slide = slide;
    image->name = name;
    image->text_size = 0;
    image->build_id_len = 0;
    image->cpu_type = 0;
    image->cpu_subtype = 0;
    image->symbols = nullptr;
    image->string_pool = nullptr;
    image->symbol_count.store(0);
    image->symbols_loaded.store(false);

    ElfW(Ehdr) eh;
    if (!readTask(task, header, &eh))
        return RVCRASH_EINTERNAL;
    // Requires the ELF magic, this process's class and program header size, and 1 to 256 program
    // headers.
    if (rvcrash_async_strncmp(reinterpret_cast<const char*>(eh.e_ident), ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != kNativeClass
        || eh.e_phentsize != sizeof(ElfW(Phdr)) || eh.e_phnum == 0 || eh.e_phnum > 256)
        return RVCRASH_EINVAL;
    cpuForMachine(eh.e_machine, &image->cpu_type, &image->cpu_subtype);

    // In small batches: the crash path has a small stack.
    constexpr unsigned kBatch = 16;
    ElfW(Phdr) batch[kBatch];
    uint64_t textEnd = 0;
    uint64_t notes[kBatch][2];
    unsigned noteCount = 0;
    for (unsigned first = 0; first < eh.e_phnum; first += kBatch) {
        unsigned n = eh.e_phnum - first < kBatch ? eh.e_phnum - first : kBatch;
        if (!readTask(task, header + eh.e_phoff + first * sizeof(ElfW(Phdr)), batch, n))
            return RVCRASH_EINTERNAL;
        for (unsigned i = 0; i < n; ++i) {
            const ElfW(Phdr)& ph = batch[i];
            // textEnd becomes the highest end of any executable PT_LOAD. With slide 0x1000,
            // p_vaddr 0 and memsz 0x5000, the end is 0x6000.
            if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0 && ph.p_vaddr + slide + ph.p_memsz > textEnd)
                textEnd = ph.p_vaddr + slide + ph.p_memsz;
            // At most kBatch note segments are kept; later ones are not searched for a build ID.
            if (ph.p_type == PT_NOTE && noteCount < kBatch) {
                notes[noteCount][0] = ph.p_vaddr + slide;
                notes[noteCount++][1] = ph.p_memsz;
            }
        }
    }
    // text_size is measured from the header address, so an image whose executable end is not past
    // it is rejected.
    if (textEnd <= header)
        return RVCRASH_EINVAL;
    image->text_size = textEnd - header;

    // Stops at the first note segment that yields a build ID. When none does, build_id_len stays 0
    // and init still succeeds.
    for (unsigned i = 0; i < noteCount && !readBuildId(image, notes[i][0], notes[i][1]); ++i) {
    }
    return RVCRASH_ESUCCESS;
}

int rvcrash_nasync_elf_init(rvcrash_async_elf* image, rvcrash_task_t task, const char* path, uint64_t header, int64_t slide)
{
    // The strdup copy is owned by the image and released by rvcrash_nasync_elf_free.
    return rvcrash_async_elf_init(image, task, strdup(path != nullptr ? path : ""), header, slide);
}

void rvcrash_nasync_elf_load_symbols(rvcrash_async_elf* image)
{
    bool expected = false;
    // Only the first caller loads. Later callers return at once and see symbol_count 0 until the
    // loader publishes, or for good if loading found nothing.
    if (!image->symbols_loaded.compare_exchange_strong(expected, true))
        return;

    std::vector<PendingSymbol> pending;
    ElfW(Ehdr) eh;
    if (readTask(image->task, image->header_addr, &eh)) {
        std::vector<ElfW(Phdr)> phdrs(eh.e_phnum);
        if (readTask(image->task, image->header_addr + eh.e_phoff, phdrs.data(), phdrs.size()))
            collectDynamicSymbols(image, phdrs, &pending);
    }
    // Dynamic symbols are appended before file symbols, which decides which name survives a
    // duplicate below.
    collectFileSymbols(image, &pending);
    if (pending.empty())
        return;

    // The stable sort keeps the earlier (dynamic-table) entry first among equal starts, and unique
    // keeps the first of each run.
    std::stable_sort(pending.begin(), pending.end(), [](const PendingSymbol& a, const PendingSymbol& b) { return a.start < b.start; });
    // The dynamic and the regular table repeat exported functions.
    pending.erase(std::unique(pending.begin(), pending.end(),
                              [](const PendingSymbol& a, const PendingSymbol& b) { return a.start == b.start; }),
                  pending.end());

    size_t poolSize = 0;
    for (const auto& s : pending)
        poolSize += s.name.size() + 1;
    // On failure symbols_loaded stays true, so loading is not retried.
    auto* symbols = static_cast<rvcrash_elf_symbol*>(calloc(pending.size(), sizeof(rvcrash_elf_symbol)));
    auto* pool = static_cast<char*>(malloc(poolSize));
    if (symbols == nullptr || pool == nullptr) {
        free(symbols);
        free(pool);
        return;
    }
    char* p = pool;
    for (size_t i = 0; i < pending.size(); ++i) {
        memcpy(p, pending[i].name.c_str(), pending[i].name.size() + 1);
        // Each name points into the single pool, so freeing pool and symbols releases everything.
        symbols[i] = { pending[i].start, pending[i].size, p };
        p += pending[i].name.size() + 1;
    }
    image->symbols = symbols;
    image->string_pool = pool;
    // The release store comes after both arrays are filled and pairs with the acquire load in
    // find_symbol. A reader that sees a count also sees the filled entries.
    image->symbol_count.store(pending.size(), std::memory_order_release);
}

void rvcrash_nasync_elf_free(rvcrash_async_elf* image)
{
    free(image->name);
    free(image->symbols);
    free(image->string_pool);
    image->name = nullptr;
    image->symbols = nullptr;
    image->string_pool = nullptr;
    image->symbol_count.store(0);
}

int rvcrash_async_elf_find_symbol(const rvcrash_async_elf* image, uint64_t pc, rvcrash_async_found_symbol_cb callback, void* ctx)
{
    size_t count = image->symbol_count.load(std::memory_order_acquire);
    if (count == 0)
        return RVCRASH_ENOTFOUND;
    const rvcrash_elf_symbol* symbols = image->symbols;
    // The last symbol that starts at or before the pc.
    size_t lo = 0, hi = count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (symbols[mid].start <= pc)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0)
        return RVCRASH_ENOTFOUND;
    const rvcrash_elf_symbol& best = symbols[lo - 1];
    // A symbol with size 0 has no known end and takes every pc up to the next start.
    if (best.size != 0 && pc >= best.start + best.size)
        return RVCRASH_ENOTFOUND;
    callback(best.start, best.name, ctx);
    return RVCRASH_ESUCCESS;
}
