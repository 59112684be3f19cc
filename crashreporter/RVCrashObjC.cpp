/*
 * Finds which object-runtime method contains an address by walking an image's class and method
 * lists in memory. objcParse tries the legacy __OBJC module records first, and only when those are
 * absent maps the modern __DATA class sections into a per-write cache. It then calls a callback
 * for every method of every class and of its metaclass. rvcrash_async_objc_find_method runs that
 * walk twice: first to find the highest implementation address at or below the pc, then to report
 * the method with exactly that address. rvcrash_async_find_symbol merges that answer with the
 * symbol-table lookup and keeps whichever candidate starts later.
 */
#include "crashreporter/RVCrashMachO.h"

#include <cstring>
#include <sys/mman.h>

// Class and method lists of the object runtime, read straight from an image
// (the legacy runtime's __OBJC module records, else the modern runtime's
// __DATA sections), so a method's implementation can be named without
// the runtime's own (locking, allocating) lookups.

namespace {

// Bits of the flags word at the start of the record a class's data pointer leads to. A class
// without RW_REALIZED is skipped. With RW_COPIED_RO set, its read-only record is read from the
// task rather than from the mapped __objc_const section.
constexpr uint32_t RW_REALIZED = 1u << 31;
constexpr uint32_t RW_COPIED_RO = 1u << 27;

// A read-only class record, widened.
struct ClassRO {
    // Task addresses of the class name string and of the base method list header; a zero
    // baseMethods means the class reports no methods.
    uint64_t name;
    uint64_t baseMethods;
};

// Reads one pointer-sized field in the image's byte order and widens it: 8 bytes for 64-bit
// images, 4 otherwise. memcpy keeps unaligned reads legal.
uint64_t readPointer(const rvcrash_async_macho* image, const void* p)
{
    if (image->m64) {
        uint64_t v;
        memcpy(&v, p, 8);
        return image->byteorder.swap64(v);
    }
    uint32_t v;
    memcpy(&v, p, 4);
    return image->byteorder.swap32(v);
}

uint32_t read32(const rvcrash_async_macho* image, const void* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return image->byteorder.swap32(v);
}

size_t pointerSize(const rvcrash_async_macho* image)
{
    return image->m64 ? 8 : 4;
}

// Maps __objc_const, __objc_classlist and __objc_data of the image into the cache, reusing them
// while the same image header is asked for. On any mapping failure the sections mapped so far are
// freed and got_cache stays false, so the next call retries from scratch.
int mapCacheSections(const rvcrash_async_macho* image, rvcrash_async_symbol_cache* cache)
{
    if (cache->got_cache && cache->last_image_header == image->header_addr)
        return RVCRASH_ESUCCESS;
    if (cache->got_cache) {
        rvcrash_async_mobject_free(&cache->objc_const);
        rvcrash_async_mobject_free(&cache->classlist);
        rvcrash_async_mobject_free(&cache->objc_data);
        cache->got_cache = false;
    }
    int status = rvcrash_async_macho_map_section(image, "__DATA", "__objc_const", &cache->objc_const);
    if (status != RVCRASH_ESUCCESS)
        return status;
    status = rvcrash_async_macho_map_section(image, "__DATA", "__objc_classlist", &cache->classlist);
    if (status != RVCRASH_ESUCCESS) {
        rvcrash_async_mobject_free(&cache->objc_const);
        return status;
    }
    status = rvcrash_async_macho_map_section(image, "__DATA", "__objc_data", &cache->objc_data);
    if (status != RVCRASH_ESUCCESS) {
        rvcrash_async_mobject_free(&cache->objc_const);
        rvcrash_async_mobject_free(&cache->classlist);
        return status;
    }
    // The slot table is keyed by class-data pointers of the previous image, so it is cleared on
    // each remap; each half is table_size / 2 bytes, 1024 entries of 8 bytes.
    if (cache->class_rw != nullptr) {
        memset(cache->class_rw, 0, cache->table_size / 2);
        memset(cache->class_ro, 0, cache->table_size / 2);
    }
    cache->got_cache = true;
    cache->last_image_header = image->header_addr;
    return RVCRASH_ESUCCESS;
}

// Reads the read-only class record, either straight from the task when copied is set or through
// the mapped __objc_const section. 72 bytes cover the 64-bit layout and 40 the 32-bit one. Returns
// false when the record cannot be reached.
bool readClassRO(const rvcrash_async_macho* image, rvcrash_async_symbol_cache* cache, uint64_t roAddress, bool copied, ClassRO* out)
{
    uint8_t buffer[72];
    size_t size = image->m64 ? 72 : 40;
    const void* p;
    if (copied) {
        if (rvcrash_async_read_addr(image->task, roAddress, buffer, size) != RVCRASH_ESUCCESS)
            return false;
        p = buffer;
    } else {
        p = rvcrash_async_mobject_remap_address(&cache->objc_const, roAddress, size);
        if (p == nullptr)
            return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(p);
    // {flags, instanceStart, instanceSize, [reserved], ivarLayout, name, baseMethods, ...}
    size_t ptrBase = image->m64 ? 16 : 12;
    size_t ps = pointerSize(image);
    out->name = readPointer(image, bytes + ptrBase + ps);
    out->baseMethods = readPointer(image, bytes + ptrBase + 2 * ps);
    return true;
}

// Calls back for every method of the class at `classAddress`.
int parseClass(const rvcrash_async_macho* image, rvcrash_async_symbol_cache* cache, uint64_t classAddress, bool isMeta,
               rvcrash_async_found_method_cb callback, void* ctx, uint64_t* isaOut)
{
    size_t ps = pointerSize(image);
    // The class object must lie inside __objc_data with room for five pointers. The first is the
    // isa, used to reach the metaclass. The fifth is the data pointer, whose low two bits are
    // masked off before use.
    const void* cls = rvcrash_async_mobject_remap_address(&cache->objc_data, classAddress, 5 * ps);
    if (cls == nullptr)
        return RVCRASH_EINVAL;
    const auto* bytes = static_cast<const uint8_t*>(cls);
    if (isaOut != nullptr)
        *isaOut = readPointer(image, bytes);
    uint64_t dataPtr = readPointer(image, bytes + 4 * ps) & ~uint64_t(3);

    uint64_t roAddress = 0;
    bool copied = false;
    // The slot comes from the data pointer shifted past its masked low two bits; for example
    // 0x1004 gives 0x401, slot 1. A hit needs an exact match, and the stored read-only address
    // carries the copied flag in its low bit.
    size_t slot = (dataPtr >> 2) % RVCRASH_OBJC_CACHE_SLOTS;
    if (cache->class_rw != nullptr && cache->class_rw[slot] == dataPtr && dataPtr != 0) {
        roAddress = cache->class_ro[slot] & ~uint64_t(1);
        copied = cache->class_ro[slot] & 1;
    } else {
        uint8_t rw[16];
        // Reads the flags word, a second 32-bit word and the read-only record pointer at offset 8:
        // 16 bytes for 64-bit images, 12 for 32-bit.
        if (rvcrash_async_read_addr(image->task, dataPtr, rw, 4 + 4 + ps) != RVCRASH_ESUCCESS)
            return RVCRASH_EINVAL;
        uint32_t flags = read32(image, rw);
        // An unrealized class yields no methods and still counts as success.
        if ((flags & RW_REALIZED) == 0)
            return RVCRASH_ESUCCESS;
        copied = (flags & RW_COPIED_RO) != 0;
        roAddress = readPointer(image, rw + 8);
        // A slot is filled only while it is empty, so the first class to land on it keeps it, and
        // later colliding classes are read from the task every time.
        if (cache->class_rw != nullptr && cache->class_rw[slot] == 0) {
            cache->class_rw[slot] = dataPtr;
            cache->class_ro[slot] = roAddress | (copied ? 1 : 0);
        }
    }

    ClassRO ro;
    if (!readClassRO(image, cache, roAddress, copied, &ro))
        return RVCRASH_EINVAL;
    // A class with no method list reports nothing, and its name is then never read.
    if (ro.baseMethods == 0)
        return RVCRASH_ESUCCESS;

    rvcrash_async_macho_string className;
    rvcrash_async_macho_string_init(&className, image, ro.name);
    const char* classNamePtr = nullptr;
    if (rvcrash_async_macho_string_get_pointer(&className, &classNamePtr) != RVCRASH_ESUCCESS) {
        rvcrash_async_macho_string_free(&className);
        return RVCRASH_EINVAL;
    }

    int status = RVCRASH_ESUCCESS;
    const void* header = rvcrash_async_mobject_remap_address(&cache->objc_const, ro.baseMethods, 8);
    if (header == nullptr) {
        status = RVCRASH_EINVAL;
    } else {
        // The list header holds an entry size, with its low two bits masked off as flags, and a
        // count. Each entry must hold at least three pointers.
        uint32_t entsize = read32(image, header) & ~uint32_t(3);
        uint32_t count = read32(image, static_cast<const uint8_t*>(header) + 4);
        if (entsize < 3 * ps) {
            status = RVCRASH_EINVAL;
        } else {
            // All count entries must fit inside __objc_const at once; otherwise none is reported
            // and the status is EINVAL.
            const auto* entries = static_cast<const uint8_t*>(
                rvcrash_async_mobject_remap_address(&cache->objc_const, ro.baseMethods + 8, uint64_t(entsize) * count));
            if (entries == nullptr)
                status = RVCRASH_EINVAL;
            for (uint32_t i = 0; entries != nullptr && i < count; ++i) {
                const uint8_t* entry = entries + uint64_t(i) * entsize;
                uint64_t selector = readPointer(image, entry);
                // The selector is the entry's first pointer and the implementation its third. A
                // method whose selector string cannot be read is skipped without failing the
                // class.
                uint64_t imp = readPointer(image, entry + 2 * ps);
                rvcrash_async_macho_string methodName;
                rvcrash_async_macho_string_init(&methodName, image, selector);
                const char* methodNamePtr = nullptr;
                if (rvcrash_async_macho_string_get_pointer(&methodName, &methodNamePtr) == RVCRASH_ESUCCESS)
                    callback(isMeta, classNamePtr, methodNamePtr, imp, ctx);
                rvcrash_async_macho_string_free(&methodName);
            }
        }
    }
    rvcrash_async_macho_string_free(&className);
    return status;
}

// The legacy runtime's records, 32-bit fields in the image's byte order.
struct Objc1Module {
    // One 16-byte record of __module_info; only symtab, the task address of the module's symbol
    // table, is used.
    uint32_t version, size, name, symtab;
};
struct Objc1Symtab {
    uint32_t selRefCount, refs;
    uint16_t classCount, categoryCount;
    // class pointers, then category pointers, follow
};
struct Objc1Class {
    // Only isa, name, info and methodLists are read; isa leads to the metaclass.
    uint32_t isa, superClass, name, version, info, instanceSize, ivars, methodLists, cache, protocols;
};
struct Objc1MethodList {
    uint32_t obsolete;
    int32_t count;
    // entries follow
};
struct Objc1Method {
    uint32_t name, types, imp;
};
// The walk copies these records byte for byte from the task, so their sizes must match the 32-bit
// layout exactly.
static_assert(sizeof(Objc1Module) == 16 && sizeof(Objc1Symtab) == 12 && sizeof(Objc1Class) == 40
              && sizeof(Objc1MethodList) == 8 && sizeof(Objc1Method) == 12);

// methodLists points at one list rather than at an array of lists.
constexpr uint32_t CLS_NO_METHOD_ARRAY = 0x4000;
// Either this value or zero ends an array of method-list pointers.
constexpr uint32_t END_OF_METHODS_LIST = 0xffffffffu;
// A corrupt list array ends somewhere; the walk must end too.
constexpr uint32_t kMaxLegacyMethodLists = 1024;

// Reads one legacy method list from the task: its count, then each 12-byte entry in turn. A
// negative count reports nothing, and the first unreadable entry ends the list, keeping the
// methods already reported.
void parseLegacyMethodList(const rvcrash_async_macho* image, uint64_t listAddress, bool isMeta, const char* className,
                           rvcrash_async_found_method_cb callback, void* ctx)
{
    Objc1MethodList list;
    if (rvcrash_async_read_addr(image->task, listAddress, &list, sizeof(list)) != RVCRASH_ESUCCESS)
        return;
    auto count = static_cast<int32_t>(image->byteorder.swap32(static_cast<uint32_t>(list.count)));
    for (int32_t i = 0; i < count; ++i) {
        Objc1Method method;
        uint64_t at = listAddress + sizeof(list) + uint64_t(i) * sizeof(method);
        if (rvcrash_async_read_addr(image->task, at, &method, sizeof(method)) != RVCRASH_ESUCCESS)
            return;
        rvcrash_async_macho_string selector;
        rvcrash_async_macho_string_init(&selector, image, image->byteorder.swap32(method.name));
        const char* selectorPtr = nullptr;
        if (rvcrash_async_macho_string_get_pointer(&selector, &selectorPtr) == RVCRASH_ESUCCESS)
            callback(isMeta, className, selectorPtr, image->byteorder.swap32(method.imp), ctx);
        rvcrash_async_macho_string_free(&selector);
    }
}

void parseLegacyClass(const rvcrash_async_macho* image, const Objc1Class& cls, bool isMeta,
                      rvcrash_async_found_method_cb callback, void* ctx)
{
    const auto& bo = image->byteorder;
    uint32_t lists = bo.swap32(cls.methodLists);
    if (lists == 0)
        return;
    rvcrash_async_macho_string className;
    rvcrash_async_macho_string_init(&className, image, bo.swap32(cls.name));
    const char* classNamePtr = nullptr;
    if (rvcrash_async_macho_string_get_pointer(&className, &classNamePtr) != RVCRASH_ESUCCESS) {
        rvcrash_async_macho_string_free(&className);
        return;
    }
    // With CLS_NO_METHOD_ARRAY set, methodLists is itself a list. Otherwise it points to 32-bit
    // list pointers, read one by one until zero, END_OF_METHODS_LIST, a read error or
    // kMaxLegacyMethodLists.
    if ((bo.swap32(cls.info) & CLS_NO_METHOD_ARRAY) != 0) {
        parseLegacyMethodList(image, lists, isMeta, classNamePtr, callback, ctx);
    } else {
        for (uint32_t i = 0; i < kMaxLegacyMethodLists; ++i) {
            uint32_t list;
            if (rvcrash_async_read_addr(image->task, uint64_t(lists) + 4 * i, &list, 4) != RVCRASH_ESUCCESS)
                break;
            list = bo.swap32(list);
            if (list == 0 || list == END_OF_METHODS_LIST)
                break;
            parseLegacyMethodList(image, list, isMeta, classNamePtr, callback, ctx);
        }
    }
    rvcrash_async_macho_string_free(&className);
}

// Walks __OBJC,__module_info: each module's symbol table names its classes,
// and each class's isa its metaclass. ENOTFOUND when the image has no such
// section, i.e. uses the modern runtime.
int parseLegacyModules(const rvcrash_async_macho* image, rvcrash_async_found_method_cb callback, void* ctx)
{
    rvcrash_async_mobject modules;
    int status = rvcrash_async_macho_map_section(image, "__OBJC", "__module_info", &modules);
    if (status != RVCRASH_ESUCCESS)
        return status;
    const auto& bo = image->byteorder;
    // Records are walked in 16-byte steps, and a trailing partial record is ignored.
    for (uint64_t offset = 0; offset + sizeof(Objc1Module) <= modules.length; offset += sizeof(Objc1Module)) {
        Objc1Module module;
        memcpy(&module, reinterpret_cast<const uint8_t*>(modules.address) + offset, sizeof(module));
        uint32_t symtabAddress = bo.swap32(module.symtab);
        if (symtabAddress == 0)
            continue;
        Objc1Symtab symtab;
        // An unreadable symbol table skips only that module.
        if (rvcrash_async_read_addr(image->task, symtabAddress, &symtab, sizeof(symtab)) != RVCRASH_ESUCCESS)
            continue;
        uint16_t classCount = bo.swap16(symtab.classCount);
        // Class pointers follow the 12-byte symbol table. An unreadable pointer ends this module's
        // classes, while an unreadable class only skips that class.
        for (uint32_t i = 0; i < classCount; ++i) {
            uint32_t classAddress;
            if (rvcrash_async_read_addr(image->task, uint64_t(symtabAddress) + sizeof(symtab) + 4 * i, &classAddress, 4) != RVCRASH_ESUCCESS)
                break;
            Objc1Class cls;
            if (rvcrash_async_read_addr(image->task, bo.swap32(classAddress), &cls, sizeof(cls)) != RVCRASH_ESUCCESS)
                continue;
            parseLegacyClass(image, cls, false, callback, ctx);
            Objc1Class meta;
            // The class's isa is its metaclass, whose methods are reported as class methods.
            uint32_t isa = bo.swap32(cls.isa);
            if (isa != 0 && rvcrash_async_read_addr(image->task, isa, &meta, sizeof(meta)) == RVCRASH_ESUCCESS)
                parseLegacyClass(image, meta, true, callback, ctx);
        }
    }
    rvcrash_async_mobject_free(&modules);
    return RVCRASH_ESUCCESS;
}

// Runs one full walk of the image's methods. A legacy image's walk ends here with its status; only
// ENOTFOUND, meaning no __module_info, moves on to the modern sections. Without a cache it fails
// with EACCESS before either walk.
int objcParse(const rvcrash_async_macho* image, rvcrash_async_symbol_cache* cache, rvcrash_async_found_method_cb callback, void* ctx)
{
    if (cache == nullptr)
        return RVCRASH_EACCESS;
    int status = parseLegacyModules(image, callback, ctx);
    if (status != RVCRASH_ENOTFOUND)
        return status;
    status = mapCacheSections(image, cache);
    if (status != RVCRASH_ESUCCESS)
        return status;
    // The slot table is mapped once per cache. If mmap fails, the walk runs uncached and reads
    // every class-data record from the task.
    if (cache->class_rw == nullptr) {
        size_t size = 2 * RVCRASH_OBJC_CACHE_SLOTS * sizeof(uint64_t);
        void* table = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (table != MAP_FAILED) {
            cache->table_size = size;
            cache->class_rw = static_cast<uint64_t*>(table);
            cache->class_ro = cache->class_rw + RVCRASH_OBJC_CACHE_SLOTS;
        }
    }

    size_t ps = pointerSize(image);
    const auto* list = reinterpret_cast<const uint8_t*>(cache->classlist.address);
    // The class list is an array of pointers. The walk stops at the first entry that does not
    // point into __objc_data with room for five pointers, but an error inside one class does not
    // end it.
    for (uint64_t offset = 0; offset + ps <= cache->classlist.length; offset += ps) {
        uint64_t classAddress = readPointer(image, list + offset);
        if (rvcrash_async_mobject_remap_address(&cache->objc_data, classAddress, 5 * ps) == nullptr)
            break;
        uint64_t isa = 0;
        parseClass(image, cache, classAddress, false, callback, ctx, &isa);
        if (isa != 0)
            parseClass(image, cache, isa, true, callback, ctx, nullptr);
    }
    return RVCRASH_ESUCCESS;
}

// State of the first pass: the pc sought, and the highest implementation address seen at or below
// it.
struct BestImp {
    uint64_t pc;
    bool found;
    uint64_t imp;
};

void findBestImp(bool, const char*, const char*, uint64_t imp, void* ctx)
{
    auto* best = static_cast<BestImp*>(ctx);
    // Example: implementations at 0x100, 0x180 and 0x200 with pc 0x1a0 leave imp 0x180, because
    // 0x200 lies above the pc.
    if (imp <= best->pc && (!best->found || imp > best->imp)) {
        best->found = true;
        best->imp = imp;
    }
}

// State of the second pass: the implementation address chosen by the first pass, and the caller's
// callback and context.
struct ReportImp {
    uint64_t imp;
    bool reported;
    rvcrash_async_found_method_cb callback;
    void* ctx;
};

void reportImp(bool isClassMethod, const char* className, const char* methodName, uint64_t imp, void* ctx)
{
    auto* r = static_cast<ReportImp*>(ctx);
    // Only the first method with exactly that address is passed on, so methods sharing one
    // implementation give a single report.
    if (r->reported || imp != r->imp)
        return;
    r->reported = true;
    r->callback(isClassMethod, className, methodName, imp, r->ctx);
}

// The combined lookup's result.
struct Combined {
    // Whether a candidate has been taken, its start address, and its name, cut to 255 characters
    // plus a terminator.
    bool found;
    uint64_t start;
    char name[256];
};

// Copies text while pos stays below 255, leaving index 255 free for the terminator the callers
// write; longer text is cut silently.
void appendText(char* buffer, size_t* pos, const char* text)
{
    while (*text != '\0' && *pos < 255)
        buffer[(*pos)++] = *text++;
}

void combineSymbol(uint64_t address, const char* name, void* ctx)
{
    auto* c = static_cast<Combined*>(ctx);
    // A candidate replaces the current one unless it starts below it, so on an equal start the
    // later call wins.
    if (c->found && c->start > address)
        return;
    size_t pos = 0;
    appendText(c->name, &pos, name);
    c->name[pos] = '\0';
    c->start = address;
    c->found = true;
}

void combineMethod(bool isClassMethod, const char* className, const char* methodName, uint64_t imp, void* ctx)
{
    auto* c = static_cast<Combined*>(ctx);
    if (c->found && c->start > imp)
        return;
    size_t pos = 0;
    // Formats the name as +[Class sel] for class methods or -[Class sel] otherwise, and replaces
    // the current candidate by the same rule as combineSymbol.
    appendText(c->name, &pos, isClassMethod ? "+[" : "-[");
    appendText(c->name, &pos, className);
    appendText(c->name, &pos, " ");
    appendText(c->name, &pos, methodName);
    appendText(c->name, &pos, "]");
    c->name[pos] = '\0';
    c->start = imp;
    c->found = true;
}

} // namespace

// Walks the methods twice because the walk keeps no list: the first pass picks the best
// implementation address, and the second reports its names. Returns ENOTFOUND when no method
// starts at or below the pc.
int rvcrash_async_objc_find_method(const rvcrash_async_macho* image, rvcrash_async_symbol_cache* cache, uint64_t pc,
                                   rvcrash_async_found_method_cb callback, void* ctx)
{
    BestImp best { pc, false, 0 };
    int status = objcParse(image, cache, findBestImp, &best);
    if (status != RVCRASH_ESUCCESS)
        return status;
    if (!best.found)
        return RVCRASH_ENOTFOUND;
    ReportImp report { best.imp, false, callback, ctx };
    status = objcParse(image, cache, reportImp, &report);
    if (status != RVCRASH_ESUCCESS)
        return status;
    return report.reported ? RVCRASH_ESUCCESS : RVCRASH_ENOTFOUND;
}

// Both lookups write into one Combined result. The method lookup runs second, so on equal start
// addresses its name is kept. The call fails only when both lookups fail, and then with the symbol
// table's status; otherwise the callback runs once with the chosen start and name.
int rvcrash_async_find_symbol(const rvcrash_async_macho* image, rvcrash_async_symbol_cache* cache, uint64_t pc,
                              rvcrash_async_found_symbol_cb callback, void* ctx)
{
    Combined result;
    result.found = false;
    result.start = 0;
    result.name[0] = '\0';
    int symbolStatus = rvcrash_async_macho_find_symbol(image, pc, combineSymbol, &result);
    int methodStatus = rvcrash_async_objc_find_method(image, cache, pc, combineMethod, &result);
    if (symbolStatus != RVCRASH_ESUCCESS && methodStatus != RVCRASH_ESUCCESS)
        return symbolStatus;
    // A success from either lookup that never called back leaves nothing to report.
    if (!result.found)
        return RVCRASH_EINTERNAL;
    callback(result.start, result.name, ctx);
    return RVCRASH_ESUCCESS;
}

int rvcrash_async_symbol_cache_init(rvcrash_async_symbol_cache* cache)
{
    // Zeroing marks the sections unmapped and the slot table absent; it must come before any
    // lookup with this cache.
    memset(cache, 0, sizeof(*cache));
    return RVCRASH_ESUCCESS;
}

void rvcrash_async_symbol_cache_free(rvcrash_async_symbol_cache* cache)
{
    // Unmaps the sections and the slot table, then zeroes the cache so it can be initialised
    // again.
    if (cache->got_cache) {
        rvcrash_async_mobject_free(&cache->objc_const);
        rvcrash_async_mobject_free(&cache->classlist);
        rvcrash_async_mobject_free(&cache->objc_data);
    }
    if (cache->class_rw != nullptr)
        munmap(cache->class_rw, cache->table_size);
    memset(cache, 0, sizeof(*cache));
}
