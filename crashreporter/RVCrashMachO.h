#pragma once
// Async-safe reading of Mach-O images in memory: load commands, segments and
// sections, the symbol table and the class and method lists the compiler
// emits, for naming the function that contains an address. Every access goes
// through a checked copy of the target memory (a memory object) or through
// rvcrash_async_read_addr.

#include "crashreporter/RVCrashAsync.h"

#include <cstdint>

// A page-aligned, read-only snapshot of a range of the task's memory.
struct rvcrash_async_mobject {
    uintptr_t address;       // local address of the first requested byte
    uint64_t task_address;   // the requested address in the task
    uint64_t length;         // the requested length
    int64_t vm_slide;        // task address minus local address
    uintptr_t vm_address;    // the local mapping
    uint64_t vm_length;
};

int rvcrash_async_mobject_init(rvcrash_async_mobject* mobj, rvcrash_task_t task, uint64_t task_addr, uint64_t length);
void* rvcrash_async_mobject_remap_address(const rvcrash_async_mobject* mobj, uint64_t address, uint64_t length);
bool rvcrash_async_mobject_verify_local_pointer(const rvcrash_async_mobject* mobj, uintptr_t address, uint64_t length);
void rvcrash_async_mobject_free(rvcrash_async_mobject* mobj);

uint16_t macho_swap16(uint16_t v);
uint32_t macho_swap32(uint32_t v);
uint64_t macho_swap64(uint64_t v);
uint16_t macho_nswap16(uint16_t v);
uint32_t macho_nswap32(uint32_t v);
uint64_t macho_nswap64(uint64_t v);

struct rvcrash_macho_byteorder {
    uint16_t (*swap16)(uint16_t);
    uint32_t (*swap32)(uint32_t);
    uint64_t (*swap64)(uint64_t);
};

enum : uint32_t {
    RVCRASH_MH_MAGIC = 0xfeedface,
    RVCRASH_MH_CIGAM = 0xcefaedfe,
    RVCRASH_MH_MAGIC_64 = 0xfeedfacf,
    RVCRASH_MH_CIGAM_64 = 0xcffaedfe,
    RVCRASH_LC_SEGMENT = 0x1,
    RVCRASH_LC_SYMTAB = 0x2,
    RVCRASH_LC_DYSYMTAB = 0xb,
    RVCRASH_LC_SEGMENT_64 = 0x19,
    RVCRASH_LC_UUID = 0x1b,
};

// The first 28 bytes of a Mach-O header (32 for 64-bit images).
struct rvcrash_macho_header {
    uint32_t magic;
    int32_t cputype;
    int32_t cpusubtype;
    uint32_t filetype;
    uint32_t ncmds;
    uint32_t sizeofcmds;
    uint32_t flags;
    uint32_t reserved;
};

struct rvcrash_load_command {
    uint32_t cmd;
    uint32_t cmdsize;
};

struct rvcrash_async_macho {
    rvcrash_task_t task;
    uint64_t header_addr;
    int64_t vmaddr_slide;
    char* name;
    rvcrash_macho_header header;
    bool m64;
    rvcrash_macho_byteorder byteorder;
    uint32_t header_size;
    uint32_t ncmds;
    rvcrash_async_mobject load_cmds;
    bool load_cmds_mapped;
    uint64_t text_size;
};

// The class-metadata cache of one log write.
enum { RVCRASH_OBJC_CACHE_SLOTS = 1024 };
struct rvcrash_async_symbol_cache {
    bool got_cache;
    uint64_t last_image_header;
    rvcrash_async_mobject objc_const;
    rvcrash_async_mobject classlist;
    rvcrash_async_mobject objc_data;
    // Class-data pointers and their read-only class records, in one block
    // mapped on first use.
    uint64_t* class_rw;
    uint64_t* class_ro;
    size_t table_size;
};

int rvcrash_nasync_macho_init(rvcrash_async_macho* image, rvcrash_task_t task, const char* path, uint64_t header, int64_t slide);
void rvcrash_nasync_macho_free(rvcrash_async_macho* image);

const void* rvcrash_async_macho_next_command(const rvcrash_async_macho* image, const void* previous);
const void* rvcrash_async_macho_next_command_type(const rvcrash_async_macho* image, const void* previous, uint32_t type);
const void* rvcrash_async_macho_find_command(const rvcrash_async_macho* image, uint32_t type);
const void* rvcrash_async_macho_find_segment_cmd(const rvcrash_async_macho* image, const char* segname);
int rvcrash_async_macho_map_segment(const rvcrash_async_macho* image, const char* segname, rvcrash_async_mobject* mobj);
int rvcrash_async_macho_map_section(const rvcrash_async_macho* image, const char* segname, const char* sectname, rvcrash_async_mobject* mobj);
// The 16 bytes of LC_UUID; false when the image has none.
bool rvcrash_async_macho_uuid(const rvcrash_async_macho* image, uint8_t out[16]);

using rvcrash_async_found_symbol_cb = void (*)(uint64_t address, const char* name, void* ctx);
using rvcrash_async_found_method_cb = void (*)(bool isClassMethod, const char* className, const char* methodName, uint64_t imp, void* ctx);

int rvcrash_async_macho_find_symbol(const rvcrash_async_macho* image, uint64_t pc, rvcrash_async_found_symbol_cb callback, void* ctx);
int rvcrash_async_objc_find_method(const rvcrash_async_macho* image, rvcrash_async_symbol_cache* cache, uint64_t pc, rvcrash_async_found_method_cb callback, void* ctx);
int rvcrash_async_find_symbol(const rvcrash_async_macho* image, rvcrash_async_symbol_cache* cache, uint64_t pc, rvcrash_async_found_symbol_cb callback, void* ctx);

int rvcrash_async_symbol_cache_init(rvcrash_async_symbol_cache* cache);
void rvcrash_async_symbol_cache_free(rvcrash_async_symbol_cache* cache);

// A string in the task's memory, read on first use.
struct rvcrash_async_macho_string {
    const rvcrash_async_macho* image;
    uint64_t address;
    bool mapped;
    int status;
    rvcrash_async_mobject mobj;
    uint64_t length;
};

int rvcrash_async_macho_string_init(rvcrash_async_macho_string* string, const rvcrash_async_macho* image, uint64_t address);
int rvcrash_async_macho_string_get_length(rvcrash_async_macho_string* string, uint64_t* length);
int rvcrash_async_macho_string_get_pointer(rvcrash_async_macho_string* string, const char** pointer);
void rvcrash_async_macho_string_free(rvcrash_async_macho_string* string);
