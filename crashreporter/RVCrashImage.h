#pragma once
// One loaded image of the process, as the crash log lists it: a Mach-O image
// read from memory, or an ELF object as Linux loads it. Both answer the same
// questions: where the image starts, how far its text reaches, its name,
// UUID, processor type and the symbol that contains an address.

#include "crashreporter/RVCrashMachO.h"

#include <atomic>

struct rvcrash_elf_symbol {
    uint64_t start;
    uint64_t size;
    const char* name;
};

struct rvcrash_async_elf {
    rvcrash_task_t task;
    uint64_t header_addr;
    int64_t slide;
    char* name;
    uint64_t text_size;
    uint8_t build_id[32];
    uint32_t build_id_len;
    uint32_t cpu_type;
    uint32_t cpu_subtype;
    // Function symbols sorted by start address, made before a crash can need
    // them; published by the count.
    rvcrash_elf_symbol* symbols;
    char* string_pool;
    std::atomic<size_t> symbol_count;
    std::atomic<bool> symbols_loaded;
};

enum rvcrash_image_format : int {
    RVCRASH_IMAGE_MACHO = 1,
    RVCRASH_IMAGE_ELF = 2,
};

struct rvcrash_async_image {
    int format;
    rvcrash_async_macho macho;
    rvcrash_async_elf elf;
};

// Detects the format from the header's magic. Not async-safe.
int rvcrash_nasync_image_init(rvcrash_async_image* image, rvcrash_task_t task, const char* path, uint64_t header, int64_t slide);
void rvcrash_nasync_image_free(rvcrash_async_image* image);
// Reads the image's symbol tables (ELF: the dynamic one from memory and the
// regular one from the file) so crash-time lookups need no allocation.
void rvcrash_nasync_image_load_symbols(rvcrash_async_image* image);

uint64_t rvcrash_async_image_base(const rvcrash_async_image* image);
uint64_t rvcrash_async_image_text_size(const rvcrash_async_image* image);
const char* rvcrash_async_image_name(const rvcrash_async_image* image);
// Copies up to `max` UUID bytes; returns their count, 0 when none.
uint32_t rvcrash_async_image_uuid(const rvcrash_async_image* image, uint8_t* out, uint32_t max);
void rvcrash_async_image_cpu(const rvcrash_async_image* image, uint64_t* type, uint64_t* subtype);
int rvcrash_async_image_find_symbol(const rvcrash_async_image* image, rvcrash_async_symbol_cache* cache, uint64_t pc,
                                    rvcrash_async_found_symbol_cb callback, void* ctx);

// ELF parts.
// Reads the image from memory without allocating, for the crash path.
// `name` is kept as given; rvcrash_nasync_elf_free would free it.
int rvcrash_async_elf_init(rvcrash_async_elf* image, rvcrash_task_t task, char* name, uint64_t header, int64_t slide);
int rvcrash_nasync_elf_init(rvcrash_async_elf* image, rvcrash_task_t task, const char* path, uint64_t header, int64_t slide);
void rvcrash_nasync_elf_free(rvcrash_async_elf* image);
void rvcrash_nasync_elf_load_symbols(rvcrash_async_elf* image);
int rvcrash_async_elf_find_symbol(const rvcrash_async_elf* image, uint64_t pc, rvcrash_async_found_symbol_cb callback, void* ctx);

// Mach-O CPU type numbers the log uses for processors.
enum : uint32_t {
    RVCRASH_CPU_TYPE_X86 = 7,
    RVCRASH_CPU_TYPE_X86_64 = 0x01000007,
    RVCRASH_CPU_TYPE_ARM = 12,
    RVCRASH_CPU_TYPE_ARM64 = 0x0100000c,
    RVCRASH_CPU_TYPE_POWERPC = 18,
    RVCRASH_CPU_SUBTYPE_X86_ALL = 3,
    RVCRASH_CPU_SUBTYPE_ARM_V7 = 9,
};
