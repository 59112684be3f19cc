/*
 * Gives ELF and Mach-O images one set of calls. Init reads the magic bytes at the header address
 * in the task to pick the format and fills the matching record. Every later call branches on
 * image->format. Symbol loading is done for ELF images only.
 */
#include "crashreporter/RVCrashImage.h"

#include <cstring>
#include <elf.h>

int rvcrash_nasync_image_init(rvcrash_async_image* image, rvcrash_task_t task, const char* path, uint64_t header, int64_t slide)
{
    uint8_t magic[4];
    // If the four magic bytes cannot be read, this returns RVCRASH_EINTERNAL before image->format
    // is set.
    if (rvcrash_async_read_addr(task, header, magic, sizeof(magic)) != RVCRASH_ESUCCESS)
        return RVCRASH_EINTERNAL;
    if (memcmp(magic, ELFMAG, SELFMAG) == 0) {
        image->format = RVCRASH_IMAGE_ELF;
        return rvcrash_nasync_elf_init(&image->elf, task, path, header, slide);
    }
    // Any header without the ELF magic is treated as Mach-O, and the Mach-O init's return value is
    // passed back as it is.
    image->format = RVCRASH_IMAGE_MACHO;
    return rvcrash_nasync_macho_init(&image->macho, task, path, header, slide);
}

void rvcrash_nasync_image_free(rvcrash_async_image* image)
{
    if (image->format == RVCRASH_IMAGE_ELF)
        rvcrash_nasync_elf_free(&image->elf);
    else if (image->format == RVCRASH_IMAGE_MACHO)
        rvcrash_nasync_macho_free(&image->macho);
    // With format zeroed, a second free call matches neither branch and does nothing.
    image->format = 0;
}

void rvcrash_nasync_image_load_symbols(rvcrash_async_image* image)
{
    if (image->format == RVCRASH_IMAGE_ELF)
        rvcrash_nasync_elf_load_symbols(&image->elf);
}

uint64_t rvcrash_async_image_base(const rvcrash_async_image* image)
{
    return image->format == RVCRASH_IMAGE_ELF ? image->elf.header_addr : image->macho.header_addr;
}

uint64_t rvcrash_async_image_text_size(const rvcrash_async_image* image)
{
    return image->format == RVCRASH_IMAGE_ELF ? image->elf.text_size : image->macho.text_size;
}

const char* rvcrash_async_image_name(const rvcrash_async_image* image)
{
    const char* name = image->format == RVCRASH_IMAGE_ELF ? image->elf.name : image->macho.name;
    // A null name comes back as an empty string, so callers always get a usable string.
    return name != nullptr ? name : "";
}

uint32_t rvcrash_async_image_uuid(const rvcrash_async_image* image, uint8_t* out, uint32_t max)
{
    if (image->format == RVCRASH_IMAGE_ELF) {
        // An ELF build id is cut to `max` bytes. A Mach-O UUID is all or nothing: with max 8 the
        // call returns 0, not 8.
        uint32_t n = image->elf.build_id_len < max ? image->elf.build_id_len : max;
        rvcrash_async_memcpy(out, image->elf.build_id, n);
        return n;
    }
    if (max < 16)
        return 0;
    return rvcrash_async_macho_uuid(&image->macho, out) ? 16 : 0;
}

void rvcrash_async_image_cpu(const rvcrash_async_image* image, uint64_t* type, uint64_t* subtype)
{
    if (image->format == RVCRASH_IMAGE_ELF) {
        *type = image->elf.cpu_type;
        *subtype = image->elf.cpu_subtype;
        return;
    }
    const auto& m = image->macho;
    // Zero-extended from 32 bits so both measuring passes agree.
    *type = m.byteorder.swap32(static_cast<uint32_t>(m.header.cputype));
    *subtype = m.byteorder.swap32(static_cast<uint32_t>(m.header.cpusubtype));
}

// Only the Mach-O lookup uses `cache`; ELF lookups ignore it.
int rvcrash_async_image_find_symbol(const rvcrash_async_image* image, rvcrash_async_symbol_cache* cache, uint64_t pc,
                                    rvcrash_async_found_symbol_cb callback, void* ctx)
{
    if (image->format == RVCRASH_IMAGE_ELF)
        return rvcrash_async_elf_find_symbol(&image->elf, pc, callback, ctx);
    return rvcrash_async_find_symbol(&image->macho, cache, pc, callback, ctx);
}
