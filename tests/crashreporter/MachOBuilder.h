#pragma once
// Small Mach-O images assembled byte by byte in memory for the lookup tests:
// __TEXT, __DATA with class lists or __OBJC with module records, __LINKEDIT with a symbol table, LC_UUID.
// Segment addresses are offsets from the image start; the slide is the
// image's address, as the loader would set it.

#include <QByteArray>
#include <cstdint>
#include <string>
#include <vector>

struct MachOSymbol {
    std::string name;
    uint64_t offset;      // from the image start
    bool external = true;
    bool thumb = false;
};

struct MachOMethod {
    std::string selector;
    uint64_t impOffset;
};

// How a legacy-runtime class holds its methods: one list, or an array of
// lists (one per method here) ended by NULL or by -1.
enum class MachOLegacyLists { Single, NullTerminated, MinusOneTerminated };

struct MachOClass {
    std::string name;
    std::vector<MachOMethod> instanceMethods;
    std::vector<MachOMethod> classMethods;
    bool realized = true;
    MachOLegacyLists legacyLists = MachOLegacyLists::Single;
};

struct MachOLayout {
    bool is64 = true;
    bool withSymtab = true;
    bool withDysymtab = true;
    bool withUuid = true;
    uint8_t uuid[16] = { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff };
    uint32_t cputype = 0x01000007;
    uint32_t cpusubtype = 3;
    uint64_t textSize = 0x2000;
    std::vector<MachOSymbol> symbols;
    std::vector<MachOClass> classes;
    // Classes as the legacy runtime emits them (__OBJC,__module_info);
    // 32-bit images only.
    bool legacyRuntime = false;
};

class MachOImage {
public:
    static constexpr uint64_t kSize = 0x6000;
    explicit MachOImage(const MachOLayout& layout);
    ~MachOImage();
    MachOImage(const MachOImage&) = delete;
    MachOImage& operator=(const MachOImage&) = delete;

    uint64_t base() const { return reinterpret_cast<uintptr_t>(_memory); }
    int64_t slide() const { return static_cast<int64_t>(base()); }

private:
    uint8_t* _memory = nullptr;
};
