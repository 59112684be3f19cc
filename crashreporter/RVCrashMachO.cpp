#include "RVCrashMachO.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

int rvcrash_async_mobject_init(rvcrash_async_mobject*, rvcrash_task_t, uint64_t, uint64_t) { return RVCRASH_ENOMEM; }
void rvcrash_async_mobject_free(rvcrash_async_mobject*) {}
int rvcrash_nasync_macho_init(rvcrash_async_macho* image, rvcrash_task_t, const char* path, uint64_t header, int64_t slide)
{
    memset(image, 0, sizeof(*image));
    image->name = strdup(path ? path : "");
    image->header_addr = header;
    image->vmaddr_slide = slide;
    return RVCRASH_EINVAL;
}
void rvcrash_nasync_macho_free(rvcrash_async_macho* image) { free(image->name); image->name = nullptr; }
bool rvcrash_async_macho_uuid(const rvcrash_async_macho*, uint8_t*) { return false; }
int rvcrash_async_find_symbol(const rvcrash_async_macho*, rvcrash_async_symbol_cache*, uint64_t, rvcrash_async_found_symbol_cb, void*) { return RVCRASH_ENOTFOUND; }
int rvcrash_async_symbol_cache_init(rvcrash_async_symbol_cache* cache) { memset(cache, 0, sizeof(*cache)); return 0; }
void rvcrash_async_symbol_cache_free(rvcrash_async_symbol_cache*) {}
