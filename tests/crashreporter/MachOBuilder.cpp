/*
 * Builds a small Mach-O image inside an anonymous private mapping of kSize bytes. Every field sits
 * at a fixed offset from the mapping start, and every pointer stored in the image is base() plus
 * such an offset. The constructor writes the load commands through the segment lambda, then the
 * symbol and string tables, and only then the header, because the header needs the final command
 * count and size. It then lays out class metadata with the cursor-advancing lambdas addName,
 * addMethods and addClass, or with the legacy module records, and returns. The destructor unmaps
 * the region.
 */
#include "MachOBuilder.h"

#include <cstring>
#include <sys/mman.h>

namespace {

// Layout, as offsets from the image start.
constexpr uint64_t kDataStart = 0x2000;
// __objc_const spans 0x2000 to 0x3000 and receives read-only class records and method lists, one
// after another.
constexpr uint64_t kObjcConst = 0x2000, kObjcConstSize = 0x1000;
// The class list holds one pointer per class: 0x100 bytes gives 32 entries for 64-bit images and
// 64 for 32-bit ones.
constexpr uint64_t kClassList = 0x3000, kClassListSize = 0x100;
// Nothing checks these bounds, so layouts must stay small. A 64-bit class record takes 5 * 8 = 40
// bytes, so 0x300 bytes hold 19 records, which is nine classes with their metaclasses.
constexpr uint64_t kObjcData = 0x3100, kObjcDataSize = 0x300;
// Writable class records are 16 bytes each, so 0x3400 to 0x3800 holds 64 of them.
constexpr uint64_t kRwArea = 0x3400;
// Names run from 0x3800 up to __LINKEDIT at 0x4000. addName never merges duplicates, so each
// method's selector and type string use up part of these 2048 bytes.
constexpr uint64_t kNames = 0x3800;
// The data segment covers 0x2000 to 0x4000 and takes in all the ObjC areas above.
constexpr uint64_t kDataSize = 0x2000;
// __LINKEDIT ends exactly at kSize, 0x6000.
constexpr uint64_t kLinkedit = 0x4000, kLinkeditSize = 0x2000;
// nlist entries start at kLinkedit, so 0x1000 bytes leave room for 256 64-bit (16-byte) entries
// before the strings begin.
constexpr uint64_t kStrings = 0x5000;
// The legacy runtime's records share the data area.
constexpr uint64_t kModuleInfo = 0x2000, kSymtab = 0x2100, kLegacyClasses = 0x2200, kLegacyLists = 0x2800;

// Stores values into the mapping at image offsets, in host byte order.
struct Writer {
    uint8_t* mem;
    bool is64;
    uint64_t base;
    // memcpy allows stores at offsets that are not aligned for the value's type.
    void put32(uint64_t off, uint32_t v) { memcpy(mem + off, &v, 4); }
    void put64(uint64_t off, uint64_t v) { memcpy(mem + off, &v, 8); }
    void put16(uint64_t off, uint16_t v) { memcpy(mem + off, &v, 2); }
    // In 32-bit images an address is cut to its low 32 bits. That is why those images are mapped
    // low on systems that offer MAP_32BIT.
    void putPtr(uint64_t off, uint64_t v) { is64 ? put64(off, v) : put32(off, static_cast<uint32_t>(v)); }
    // Copies at most 16 bytes and no terminator. A 16-character name fills the whole fixed field,
    // and shorter names rely on the zero-filled mapping for their padding.
    void putName(uint64_t off, const char* name) { memcpy(mem + off, name, 16 > strlen(name) ? strlen(name) : 16); }
    // Pointer width in bytes, used to size method entries and class records.
    uint64_t ps() const { return is64 ? 8 : 4; }
};

} // namespace

MachOImage::MachOImage(const MachOLayout& layout)
{
    // The anonymous mapping starts zero-filled. Every field the constructor leaves unwritten
    // (reserved words, section flags, name padding) therefore reads as zero.
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_32BIT
    // A 32-bit image stores absolute addresses in 32-bit fields, so the mapping must lie below 4
    // GiB whenever the platform allows asking for that.
    if (!layout.is64)
        flags |= MAP_32BIT; // 32-bit images hold 32-bit pointers
#endif
    // kSize bytes, readable and writable. base() is this address, and slide() reports the same
    // value.
    _memory = static_cast<uint8_t*>(mmap(nullptr, kSize, PROT_READ | PROT_WRITE, flags, -1, 0));
    // Without a Writer, the lambdas below write straight into _memory.
    Writer w { _memory, layout.is64, base() };

    // Load commands after the header.
    uint64_t cmd = layout.is64 ? 32 : 28;
    // Counted by each command written, then stored in the header.
    uint32_t ncmds = 0;
    // Appends one segment command with its section records at cmd, then advances cmd and ncmds.
    auto segment = [&](const char* name, uint64_t vmaddr, uint64_t vmsize, uint64_t fileoff, uint64_t filesize,
                       const std::vector<std::tuple<const char*, uint64_t, uint64_t>>& sections) {
        // Segment and section record sizes for 64-bit and 32-bit images.
        uint64_t segSize = layout.is64 ? 72 : 56, sectSize = layout.is64 ? 80 : 68;
        // Example: a 64-bit __DATA with three sections takes 72 + 3 * 80 = 312 bytes.
        uint64_t size = segSize + sectSize * sections.size();
        // The command type depends only on the image's width.
        w.put32(cmd, layout.is64 ? 0x19 : 0x1);
        w.put32(cmd + 4, static_cast<uint32_t>(size));
        w.putName(cmd + 8, name);
        if (layout.is64) {
            // 64-bit field offsets: addresses and sizes are 8 bytes wide, and the section count
            // sits at +64.
            w.put64(cmd + 24, vmaddr); w.put64(cmd + 32, vmsize); w.put64(cmd + 40, fileoff); w.put64(cmd + 48, filesize);
            w.put32(cmd + 64, static_cast<uint32_t>(sections.size()));
        } else {
            // 32-bit field offsets: each address and size is 4 bytes, and the section count sits
            // at +48.
            w.put32(cmd + 24, uint32_t(vmaddr)); w.put32(cmd + 28, uint32_t(vmsize)); w.put32(cmd + 32, uint32_t(fileoff));
            w.put32(cmd + 36, uint32_t(filesize)); w.put32(cmd + 48, static_cast<uint32_t>(sections.size()));
        }
        // Section records follow their segment command directly.
        uint64_t s = cmd + segSize;
        for (const auto& [sectname, addr, sz] : sections) {
            w.putName(s, sectname);
            // Each section also names its segment in the second 16-byte field.
            w.putName(s + 16, name);
            if (layout.is64) {
                w.put64(s + 32, addr); w.put64(s + 40, sz);
            } else {
                w.put32(s + 32, uint32_t(addr)); w.put32(s + 36, uint32_t(sz));
            }
            s += sectSize;
        }
        // The next command starts right after this one, sections included.
        cmd += size;
        ++ncmds;
    };
    // __TEXT begins at offset 0 so that it covers the header. Its size only records
    // layout.textSize; the mapping itself is always kSize.
    segment("__TEXT", 0, layout.textSize, 0, layout.textSize, {});
    // The legacy runtime gets an __OBJC segment with one section spanning the two 16-byte module
    // records at kModuleInfo.
    if (layout.legacyRuntime) {
        segment("__OBJC", kDataStart, kDataSize, kDataStart, kDataSize, { { "__module_info", kModuleInfo, 2 * 16 } });
    } else if (!layout.classes.empty()) {
        segment("__DATA", kDataStart, kDataSize, kDataStart, kDataSize,
                { { "__objc_const", kObjcConst, kObjcConstSize }, { "__objc_classlist", kClassList, kClassListSize },
                  { "__objc_data", kObjcData, kObjcDataSize } });
    }
    segment("__LINKEDIT", kLinkedit, kLinkeditSize, kLinkedit, kLinkeditSize, {});

    // Symbols: locals first, then externals, as the linker orders them.
    std::vector<MachOSymbol> ordered;
    // Locals are collected first, then externals, so each group is one contiguous range for the
    // dysymtab command.
    for (const auto& s : layout.symbols)
        if (!s.external) ordered.push_back(s);
    // Also the index where the externals begin.
    uint32_t nlocal = static_cast<uint32_t>(ordered.size());
    for (const auto& s : layout.symbols)
        if (s.external) ordered.push_back(s);
    // nlist entry size: 16 bytes in 64-bit images, 12 in 32-bit ones.
    uint64_t nlistSize = layout.is64 ? 16 : 12;
    // Each name is appended after the previous one. Example: names "a" and "bc" get string offsets
    // 1 and 3, and strOff ends at 6.
    uint64_t strOff = 1; // index 0 is the empty name
    for (size_t i = 0; i < ordered.size(); ++i) {
        uint64_t at = kLinkedit + i * nlistSize;
        // The entry's name is its offset into the string table.
        w.put32(at, static_cast<uint32_t>(strOff));
        // External and local symbols get different type bytes.
        _memory[at + 4] = ordered[i].external ? 0x0f : 0x0e;
        // Every symbol is placed in section 1.
        _memory[at + 5] = 1;
        // Thumb symbols carry a flag in the description field.
        w.put16(at + 6, ordered[i].thumb ? 0x0008 : 0);
        // The value is the offset from the image start, with no base added. A reader adds slide(),
        // the mapping address, to reach the real address.
        layout.is64 ? w.put64(at + 8, ordered[i].offset) : w.put32(at + 8, uint32_t(ordered[i].offset));
        // Copies the terminating NUL as well.
        memcpy(_memory + kStrings + strOff, ordered[i].name.c_str(), ordered[i].name.size() + 1);
        strOff += ordered[i].name.size() + 1;
    }
    // Symbol table command: entry offset and count, then string table offset and used size.
    // Offsets are image offsets.
    if (layout.withSymtab) {
        w.put32(cmd, 0x2); w.put32(cmd + 4, 24);
        w.put32(cmd + 8, kLinkedit); w.put32(cmd + 12, static_cast<uint32_t>(ordered.size()));
        w.put32(cmd + 16, kStrings); w.put32(cmd + 20, static_cast<uint32_t>(strOff));
        cmd += 24; ++ncmds;
    }
    // Local symbols are index range [0, nlocal) and externals follow. Example: two locals and
    // three externals give (0, 2) and (2, 3).
    if (layout.withDysymtab) {
        w.put32(cmd, 0xb); w.put32(cmd + 4, 80);
        w.put32(cmd + 8, 0); w.put32(cmd + 12, nlocal);
        w.put32(cmd + 16, nlocal); w.put32(cmd + 20, static_cast<uint32_t>(ordered.size()) - nlocal);
        cmd += 80; ++ncmds;
    }
    // The 16 bytes come straight from layout.uuid.
    if (layout.withUuid) {
        w.put32(cmd, 0x1b); w.put32(cmd + 4, 24);
        memcpy(_memory + cmd + 8, layout.uuid, 16);
        cmd += 24; ++ncmds;
    }
    // The header is written last because ncmds and the total command size are only known now.
    uint64_t headerSize = layout.is64 ? 32 : 28;
    w.put32(0, layout.is64 ? 0xfeedfacf : 0xfeedface);
    w.put32(4, layout.cputype);
    w.put32(8, layout.cpusubtype);
    w.put32(12, 6);
    w.put32(16, ncmds);
    // Size of all load commands: where cmd ended, minus the header.
    w.put32(20, static_cast<uint32_t>(cmd - headerSize));

    // Classes: class and metaclass records in __objc_data, their writable
    // records beside it, read-only records and method lists in __objc_const.
    uint64_t constAt = kObjcConst, dataAt = kObjcData, rwAt = kRwArea, namesAt = kNames;
    // Pointer size, used to size method entries and class records.
    uint64_t ps = w.ps();
    // Appends a NUL-terminated string to the name area and returns its absolute address in the
    // mapping.
    auto addName = [&](const std::string& s) {
        uint64_t at = namesAt;
        memcpy(_memory + at, s.c_str(), s.size() + 1);
        namesAt += s.size() + 1;
        return base() + at;
    };
    // Writes a method list in __objc_const and returns its address, or 0 when there are no
    // methods, leaving a null list pointer in the class.
    auto addMethods = [&](const std::vector<MachOMethod>& methods) -> uint64_t {
        if (methods.empty())
            return 0;
        uint64_t at = constAt;
        // The list header is the entry size (three pointers) followed by the count.
        w.put32(at, static_cast<uint32_t>(3 * ps));
        w.put32(at + 4, static_cast<uint32_t>(methods.size()));
        for (size_t i = 0; i < methods.size(); ++i) {
            // Each entry holds three pointers: selector name, type string and implementation
            // address. Every method shares the same type string text.
            uint64_t e = at + 8 + i * 3 * ps;
            w.putPtr(e, addName(methods[i].selector));
            w.putPtr(e + ps, addName("v8@0:4"));
            w.putPtr(e + 2 * ps, base() + methods[i].impOffset);
        }
        // Example: two 64-bit methods use 8 + 2 * 24 = 56 bytes.
        constAt += 8 + methods.size() * 3 * ps;
        return base() + at;
    };
    // Writes a class's read-only record, writable record and class record, and returns the class
    // record's absolute address. A metaclass is passed isa 0.
    auto addClass = [&](const MachOClass& c, const std::vector<MachOMethod>& methods, uint64_t isa) {
        // The read-only record is reserved before addMethods runs, so the method list lands after
        // it in __objc_const.
        uint64_t roSize = layout.is64 ? 72 : 40;
        uint64_t ro = constAt;
        constAt += roSize;
        // The name and method-list pointers follow this fixed prefix. Example: in 64-bit images
        // they sit at +24 and +32.
        uint64_t ptrBase = layout.is64 ? 16 : 12;
        w.putPtr(ro + ptrBase + ps, addName(c.name));
        w.putPtr(ro + ptrBase + 2 * ps, addMethods(methods));
        uint64_t rw = rwAt;
        rwAt += 16;
        // Realized classes get the top bit set in the writable record's flags word.
        w.put32(rw, c.realized ? 0x80000000u : 0);
        // The writable record points to the read-only one at +8.
        w.putPtr(rw + 8, base() + ro);
        uint64_t cls = dataAt;
        // A class record is five pointers: isa first, the writable-record pointer last.
        dataAt += 5 * ps;
        w.putPtr(cls, isa);
        w.putPtr(cls + 4 * ps, base() + rw);
        return base() + cls;
    };
    // The legacy layout stores every pointer as a 32-bit word, whatever the image width.
    if (layout.legacyRuntime) {
        // Two modules: one without a symbol table, one naming every class.
        w.put32(kModuleInfo + 16 + 12, static_cast<uint32_t>(base() + kSymtab));
        // The class count is a 16-bit field at +8 of the symbol table record, and the class
        // pointers follow from +12.
        w.put16(kSymtab + 8, static_cast<uint16_t>(layout.classes.size()));
        uint64_t classAt = kLegacyClasses, listsAt = kLegacyLists;
        // Writes one legacy method list, with the count at +4 and 12-byte entries from +8 (name,
        // types, implementation), and returns its address. Example: two methods use 8 + 24 = 32
        // bytes.
        auto addList = [&](const std::vector<MachOMethod>& methods) {
            uint64_t at = listsAt;
            w.put32(at + 4, static_cast<uint32_t>(methods.size()));
            for (size_t i = 0; i < methods.size(); ++i) {
                w.put32(at + 8 + 12 * i, static_cast<uint32_t>(addName(methods[i].selector)));
                w.put32(at + 12 + 12 * i, static_cast<uint32_t>(addName("v8@0:4")));
                w.put32(at + 16 + 12 * i, static_cast<uint32_t>(base() + methods[i].impOffset));
            }
            listsAt += 8 + 12 * methods.size();
            return base() + at;
        };
        // Writes a 40-byte legacy class record with isa at +0, name at +8 and the method-list
        // field at +28. For Single that field points to one list; otherwise it points to an array
        // of list pointers.
        auto addLegacyClass = [&](const MachOClass& c, const std::vector<MachOMethod>& methods, uint64_t isa) {
            uint64_t at = classAt;
            classAt += 40;
            w.put32(at, static_cast<uint32_t>(isa));
            w.put32(at + 8, static_cast<uint32_t>(addName(c.name)));
            if (c.legacyLists == MachOLegacyLists::Single) {
                w.put32(at + 16, 0x4000);
                w.put32(at + 28, static_cast<uint32_t>(addList(methods)));
                return base() + at;
            }
            // Non-Single classes get one list per method. Example: three methods make three
            // 20-byte lists, followed by a four-word array.
            std::vector<uint64_t> lists;
            for (const auto& m : methods)
                lists.push_back(addList({ m }));
            uint64_t array = listsAt;
            for (size_t i = 0; i < lists.size(); ++i)
                w.put32(array + 4 * i, static_cast<uint32_t>(lists[i]));
            // The array ends with 0 or with 0xffffffff, depending on the class's legacyLists
            // setting.
            w.put32(array + 4 * lists.size(), c.legacyLists == MachOLegacyLists::NullTerminated ? 0 : 0xffffffffu);
            // One slot per list plus the terminator.
            listsAt += 4 * (lists.size() + 1);
            w.put32(at + 28, static_cast<uint32_t>(base() + array));
            return base() + at;
        };
        // Each class's metaclass is written first, so its address can become the class's isa. Only
        // the class itself goes into the symbol table.
        for (size_t i = 0; i < layout.classes.size(); ++i) {
            uint64_t meta = addLegacyClass(layout.classes[i], layout.classes[i].classMethods, 0);
            w.put32(kSymtab + 12 + 4 * i, static_cast<uint32_t>(addLegacyClass(layout.classes[i], layout.classes[i].instanceMethods, meta)));
        }
        // The legacy layout has no new-runtime records.
        return;
    }
    // The class list takes class records only; metaclasses are reached through each class's isa.
    uint64_t listAt = kClassList;
    for (const auto& c : layout.classes) {
        // The metaclass gets isa 0 and the class methods; the class gets the metaclass as isa and
        // the instance methods.
        uint64_t meta = addClass(c, c.classMethods, 0);
        uint64_t cls = addClass(c, c.instanceMethods, meta);
        w.putPtr(listAt, cls);
        listAt += ps;
    }
}

MachOImage::~MachOImage()
{
    // Releases the whole mapping made by the constructor.
    munmap(_memory, kSize);
}
