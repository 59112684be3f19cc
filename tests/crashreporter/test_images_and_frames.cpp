// Symbol lookup in Mach-O images assembled in memory, the loaded-image list
// and the frame cursor's walk over good and corrupt chains.

#include "MachOBuilder.h"
#include "crashreporter/RVCrashImageList.h"
#include "crashreporter/RVCrashThreads.h"
#include "crashreporter/RVFrameCursor.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <thread>

namespace {

// Result of one symbol lookup. The status stays -1 until lookup stores the return value of
// find_symbol. The start and name fields are written only by remember, so on a failed lookup they
// keep 0 and the empty string.
struct Found {
    int status = -1;
    uint64_t start = 0;
    std::string name;
};

// Callback for find_symbol, and ctx must point at a Found. The name is copied into a std::string,
// so it can still be read after lookup has freed the cache and the reader.
void remember(uint64_t address, const char* name, void* ctx)
{
    auto* f = static_cast<Found*>(ctx);
    f->start = address;
    f->name = name;
}

// Opens a Mach-O reader on the in-memory image at its base and slide. It then looks up base +
// pcOffset with a fresh symbol cache and frees both before returning, so every call stands alone.
// A failed init is only recorded as a test failure; the lookup still runs and reports its own
// status.
Found lookup(const MachOImage& image, uint64_t pcOffset)
{
    rvcrash_async_macho macho;
    Found found;
    int init = rvcrash_nasync_macho_init(&macho, rvcrash_task_self(), "/test/image", image.base(), image.slide());
    EXPECT_EQ(init, RVCRASH_ESUCCESS);
    rvcrash_async_symbol_cache cache;
    rvcrash_async_symbol_cache_init(&cache);
    found.status = rvcrash_async_find_symbol(&macho, &cache, image.base() + pcOffset, remember, &found);
    rvcrash_async_symbol_cache_free(&cache);
    rvcrash_nasync_macho_free(&macho);
    return found;
}

struct NameCase {
    uint64_t pc;     // offsets from the image start
    const char* name;
    // Also an offset from the image start; expectNames adds base() before comparing.
    uint64_t start;
};

// For every case, checks three things: the lookup succeeded, the name matches exactly, and the
// absolute start equals base + offset. The case's name is streamed into the status and start
// failures so a bad row can be identified.
void expectNames(const MachOImage& image, std::initializer_list<NameCase> cases)
{
    for (const auto& c : cases) {
        Found f = lookup(image, c.pc);
        EXPECT_EQ(f.status, RVCRASH_ESUCCESS) << c.name;
        EXPECT_EQ(f.name, c.name);
        EXPECT_EQ(f.start, image.base() + c.start) << c.name;
    }
}

// Two exported functions, one non-exported function (the false flag) and one class. The class has
// two instance methods and one class method lying between the functions. Every lookup must
// therefore choose the nearest lower start across the symbol table and the method data together.
MachOLayout appLayout()
{
    MachOLayout layout;
    layout.symbols = { { "_start_alarm", 0x1000 }, { "_local_helper", 0x1400, false }, { "_snooze", 0x1800 } };
    MachOClass view { "AlarmView", { { "ring", 0x1100 }, { "snooze:", 0x1200 } }, { { "sharedView", 0x1300 } } };
    layout.classes = { view };
    return layout;
}

} // namespace

TEST(MachOLookup, NamesTheClosestSymbolOrMethod)
{
    MachOImage image(appLayout());
    // A pc takes the closest start at or below it. For example, 0x1450 lies above _local_helper at
    // 0x1400 and below _snooze at 0x1800, so it names the non-exported helper. 0x1200 equals a
    // method's start, which shows that the start itself matches. 0x1350 picks the class method
    // with a "+" prefix.
    expectNames(image, {
                           { 0x1010, "_start_alarm", 0x1000 },
                           { 0x1110, "-[AlarmView ring]", 0x1100 },
                           { 0x1200, "-[AlarmView snooze:]", 0x1200 },
                           { 0x1350, "+[AlarmView sharedView]", 0x1300 },
                           { 0x1450, "_local_helper", 0x1400 },
                           { 0x1900, "_snooze", 0x1800 },
                       });
    // 0x0800 is below the lowest start, 0x1000, so no symbol precedes it.
    EXPECT_EQ(lookup(image, 0x0800).status, RVCRASH_ENOTFOUND) << "below every symbol";
}

TEST(MachOLookup, ThumbFunctionsHaveAnOddStart)
{
    MachOLayout layout;
    layout.is64 = false;
    layout.cputype = 12;
    layout.cpusubtype = 9;
    // A 32-bit image whose single symbol has its fourth flag set. A pc of 0x1006 resolves to it,
    // but the start comes back as 0x1001: one above the layout offset, keeping the odd low bit.
    layout.symbols = { { "_thumb_tick", 0x1000, true, true } };
    MachOImage image(layout);
    Found f = lookup(image, 0x1006);
    ASSERT_EQ(f.status, RVCRASH_ESUCCESS);
    EXPECT_EQ(f.name, "_thumb_tick");
    EXPECT_EQ(f.start, image.base() + 0x1001);
}

TEST(MachOLookup, LongSelectorsAreCutAt255WithoutTheBracket)
{
    MachOLayout layout;
    layout.symbols = {};
    // No plain symbols, only one 300-character selector. The formatted "-[C xxx…]" is longer than
    // the limit, so the name is cut to exactly 255 characters. The cut leaves no room for the
    // closing bracket.
    layout.classes = { MachOClass { "C", { { std::string(300, 'x'), 0x1100 } }, {} } };
    MachOImage image(layout);
    Found f = lookup(image, 0x1104);
    ASSERT_EQ(f.status, RVCRASH_ESUCCESS);
    EXPECT_EQ(f.name.size(), 255u);
    EXPECT_EQ(f.name.substr(0, 5), "-[C x");
    EXPECT_NE(f.name.back(), ']');
}

TEST(MachOLookup, LegacyRuntimeModulesNameMethodsInEveryListLayout)
{
    // Repeats the same lookups for each legacy method-list layout. SCOPED_TRACE prints the
    // layout's enum value with any failure so the failing layout is known.
    for (auto lists : { MachOLegacyLists::Single, MachOLegacyLists::NullTerminated, MachOLegacyLists::MinusOneTerminated }) {
        SCOPED_TRACE(static_cast<int>(lists));
        MachOLayout layout;
        layout.is64 = false;
        layout.cputype = 12;
        layout.cpusubtype = 9;
        layout.legacyRuntime = true;
        layout.symbols = { { "_start_alarm", 0x1000 }, { "_snooze", 0x1800 } };
        // Two classes, so lookups must cross from one class's methods to the next. 0x1500 is
        // exactly Clock's tick, and 0x1204 is four bytes past snooze:.
        layout.classes = {
            MachOClass { "AlarmView", { { "ring", 0x1100 }, { "snooze:", 0x1200 } }, { { "sharedView", 0x1300 } }, true, lists },
            MachOClass { "Clock", { { "tick", 0x1500 } }, {}, true, lists },
        };
        MachOImage image(layout);
        expectNames(image, {
                               { 0x1010, "_start_alarm", 0x1000 },
                               { 0x1110, "-[AlarmView ring]", 0x1100 },
                               { 0x1204, "-[AlarmView snooze:]", 0x1200 },
                               { 0x1350, "+[AlarmView sharedView]", 0x1300 },
                               { 0x1500, "-[Clock tick]", 0x1500 },
                               { 0x1900, "_snooze", 0x1800 },
                           });
    }
}

TEST(MachOLookup, UnrealizedClassesAndBareImagesGiveNothing)
{
    MachOLayout layout;
    layout.symbols = { { "_base", 0x1000 } };
    // The false flag leaves Lazy unrealized. 0x1104 would fall inside its work method, but the
    // lookup falls back to _base at 0x1000.
    layout.classes = { MachOClass { "Lazy", { { "work", 0x1100 } }, {}, false } };
    MachOImage lazy(layout);
    EXPECT_EQ(lookup(lazy, 0x1104).name, "_base") << "the unrealized class contributes no method";

    MachOLayout bare;
    // With neither symbol-table load command there is nothing to search, so even an in-range pc is
    // not found.
    bare.withSymtab = false;
    bare.withDysymtab = false;
    MachOImage image(bare);
    EXPECT_EQ(lookup(image, 0x1104).status, RVCRASH_ENOTFOUND);
}

TEST(MachOLookup, ImageRecordReadsUuidTextSizeAndCpu)
{
    MachOLayout withUuid;
    MachOImage a(withUuid);
    rvcrash_async_image image;
    ASSERT_EQ(rvcrash_nasync_image_init(&image, rvcrash_task_self(), "/a", a.base(), a.slide()), RVCRASH_ESUCCESS);
    uint8_t uuid[32];
    // The buffer holds 32 bytes, but exactly 16 are copied and the count is returned. The default
    // layout's text size of 0x2000 checked below is what the image-list tests rely on for their
    // inside and outside bounds.
    ASSERT_EQ(rvcrash_async_image_uuid(&image, uuid, sizeof(uuid)), 16u);
    EXPECT_EQ(memcmp(uuid, withUuid.uuid, 16), 0);
    EXPECT_EQ(rvcrash_async_image_text_size(&image), 0x2000u);
    uint64_t type = 0, subtype = 0;
    rvcrash_async_image_cpu(&image, &type, &subtype);
    EXPECT_EQ(type, 0x01000007u);
    EXPECT_EQ(subtype, 3u);
    rvcrash_nasync_image_free(&image);

    MachOLayout noUuid;
    noUuid.withUuid = false;
    MachOImage b(noUuid);
    ASSERT_EQ(rvcrash_nasync_image_init(&image, rvcrash_task_self(), "/b", b.base(), b.slide()), RVCRASH_ESUCCESS);
    // An image without a UUID command reports 0 bytes.
    EXPECT_EQ(rvcrash_async_image_uuid(&image, uuid, sizeof(uuid)), 0u);
    rvcrash_nasync_image_free(&image);
}

TEST(MachOLookup, RejectsUnknownMagicAndUnmappedHeaders)
{
    // Readable memory with an unknown magic gives EINVAL. An address of 16 cannot be read at all
    // and gives EINTERNAL instead. Each init is paired with a free even when it fails.
    std::vector<uint8_t> junk(64, 0xab);
    rvcrash_async_macho macho;
    EXPECT_EQ(rvcrash_nasync_macho_init(&macho, rvcrash_task_self(), "/j", reinterpret_cast<uintptr_t>(junk.data()), 0), RVCRASH_EINVAL);
    rvcrash_nasync_macho_free(&macho);
    EXPECT_EQ(rvcrash_nasync_macho_init(&macho, rvcrash_task_self(), "/u", 16, 0), RVCRASH_EINTERNAL);
    rvcrash_nasync_macho_free(&macho);
}

// ---- image list ----

namespace {

// Returns the base of every entry in list order. The traversal is bracketed by set_reading(true)
// and set_reading(false), which RemovalWaitsForAWalkingReader shows keeps a concurrent remove from
// finishing.
std::vector<uint64_t> walk(rvcrash_async_image_list* list)
{
    std::vector<uint64_t> bases;
    rvcrash_async_image_list_set_reading(list, true);
    for (auto* e = rvcrash_async_image_list_next(list, nullptr); e != nullptr; e = rvcrash_async_image_list_next(list, e))
        bases.push_back(rvcrash_async_image_base(&e->image));
    rvcrash_async_image_list_set_reading(list, false);
    return bases;
}

} // namespace

TEST(ImageList, AppendAndRemoveKeepTheLinksRight)
{
    MachOImage a(MachOLayout {}), b(MachOLayout {}), c(MachOLayout {});
    rvcrash_async_image_list list;
    rvcrash_nasync_image_list_init(&list, rvcrash_task_self());

    rvcrash_nasync_image_list_append(&list, a.base(), a.slide(), "/a");
    // A single entry is both head and tail, and removing it empties both pointers.
    ASSERT_NE(list.head.load(), nullptr);
    EXPECT_EQ(list.head.load(), list.tail.load());
    rvcrash_nasync_image_list_remove(&list, a.base());
    EXPECT_EQ(list.head.load(), nullptr);
    EXPECT_EQ(list.tail.load(), nullptr);

    for (auto* image : { &a, &b, &c })
        rvcrash_nasync_image_list_append(&list, image->base(), image->slide(), "/img");
    // Removing the middle entry relinks its neighbours: c becomes the tail, and its prev points
    // back at the head, a.
    rvcrash_nasync_image_list_remove(&list, b.base());
    EXPECT_EQ(walk(&list), (std::vector<uint64_t> { a.base(), c.base() }));
    EXPECT_EQ(rvcrash_async_image_base(&list.tail.load()->image), c.base());
    EXPECT_EQ(list.tail.load()->prev.load(), list.head.load());

    // 12345 matches no header, so remove leaves the list as it was.
    rvcrash_nasync_image_list_remove(&list, 12345);
    EXPECT_EQ(walk(&list), (std::vector<uint64_t> { a.base(), c.base() })) << "an unknown header changes nothing";

    std::vector<uint8_t> junk(64, 0);
    // Sixty-four zero bytes are no image, so append drops them without adding an entry.
    rvcrash_nasync_image_list_append(&list, reinterpret_cast<uintptr_t>(junk.data()), 0, "/junk");
    EXPECT_EQ(walk(&list).size(), 2u) << "a header that is no image is dropped";
    rvcrash_nasync_image_list_free(&list);
}

TEST(ImageList, FindsTheImageWhoseTextHoldsAnAddress)
{
    MachOImage a(MachOLayout {}), b(MachOLayout {});
    rvcrash_async_image_list list;
    rvcrash_nasync_image_list_init(&list, rvcrash_task_self());
    rvcrash_nasync_image_list_append(&list, a.base(), a.slide(), "/a");
    rvcrash_nasync_image_list_append(&list, b.base(), b.slide(), "/b");

    // 0x10 past b's base lies in b's text. The text ranges over [base, base + 0x2000), so 0x1fff
    // is inside a and 0x2000 is outside b.
    auto* hit = rvcrash_async_image_containing_address(&list, b.base() + 0x10);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(rvcrash_async_image_base(&hit->image), b.base());
    EXPECT_EQ(rvcrash_async_image_containing_address(&list, b.base() + 0x2000), nullptr) << "just past the text";
    EXPECT_EQ(rvcrash_async_image_containing_address(&list, a.base() + 0x1fff)->image.macho.header_addr, a.base());
    rvcrash_nasync_image_list_free(&list);
}

TEST(ImageList, RemovalWaitsForAWalkingReader)
{
    MachOImage a(MachOLayout {}), b(MachOLayout {});
    rvcrash_async_image_list list;
    rvcrash_nasync_image_list_init(&list, rvcrash_task_self());
    rvcrash_nasync_image_list_append(&list, a.base(), a.slide(), "/a");
    rvcrash_nasync_image_list_append(&list, b.base(), b.slide(), "/b");

    // The reader announces itself and stands on the head node (a) before the remover thread
    // starts.
    rvcrash_async_image_list_set_reading(&list, true);
    auto* standingOn = rvcrash_async_image_list_next(&list, nullptr);
    std::atomic<bool> removed { false };
    std::thread remover([&] {
        rvcrash_nasync_image_list_remove(&list, a.base());
        removed = true;
    });
    // Once the node is unlinked, all the remover may do is wait for the reader.
    ASSERT_TRUE(testsupport::waitUntil([&] { return list.head.load() != standingOn; }));
    EXPECT_FALSE(removed.load()) << "the node is still in use";
    EXPECT_EQ(standingOn->image.macho.header_addr, a.base());
    // Clearing the reading flag lets the remover finish; join is what makes the final checks safe.
    rvcrash_async_image_list_set_reading(&list, false);
    remover.join();
    EXPECT_TRUE(removed.load());
    EXPECT_EQ(walk(&list), (std::vector<uint64_t> { b.base() }));
    rvcrash_nasync_image_list_free(&list);
}

TEST(ImageList, SyncListsTheLoadedElfObjectsWithBuildIds)
{
    rvcrash_async_image_list list;
    rvcrash_nasync_image_list_init(&list, rvcrash_task_self());
    // Fills the list from the ELF objects loaded in this process. Every entry must be ELF, and
    // libc must report a non-empty build ID through the uuid call.
    rvcrash_nasync_image_list_sync_loaded(&list, true);
    bool sawLibc = false;
    for (auto* e = rvcrash_async_image_list_next(&list, nullptr); e != nullptr; e = rvcrash_async_image_list_next(&list, e)) {
        EXPECT_EQ(e->image.format, RVCRASH_IMAGE_ELF);
        if (std::string(rvcrash_async_image_name(&e->image)).find("libc.so") != std::string::npos) {
            sawLibc = true;
            uint8_t id[32];
            EXPECT_GT(rvcrash_async_image_uuid(&e->image, id, sizeof(id)), 0u);
        }
    }
    EXPECT_TRUE(sawLibc);
    // Finds the test binary's own object by the address of walk. A pc one byte into
    // rvcrash_async_strerror, looked up with no cache, names the function by its raw mangled
    // symbol.
    auto* own = rvcrash_async_image_containing_address(&list, reinterpret_cast<uintptr_t>(&walk));
    ASSERT_NE(own, nullptr);
    Found f;
    EXPECT_EQ(rvcrash_async_image_find_symbol(&own->image, nullptr, reinterpret_cast<uintptr_t>(&rvcrash_async_strerror) + 1, remember, &f),
              RVCRASH_ESUCCESS);
    EXPECT_EQ(f.name, "_Z22rvcrash_async_strerrori");
    rvcrash_nasync_image_list_free(&list);
}

// ---- frame cursor ----

namespace {

// A fake stack of frame records {saved fp, return address}.
struct FakeStack {
    // Sixteen words. A frame record is words i (saved fp) and i+1 (return address), and at(i)
    // gives the address used as an fp.
    uintptr_t words[16] {};
    uintptr_t at(int i) { return reinterpret_cast<uintptr_t>(&words[i]); }
};

// A zeroed context with the given fp and pc. The fixed sp of 0x7000 is read back from the first
// frame in LaterFramesKnowOnlyThePc.
ucontext_t contextWith(uintptr_t fp, uintptr_t pc)
{
    ucontext_t uc;
    memset(&uc, 0, sizeof(uc));
    rvframe_context_set_reg(&uc, RVFRAME_REG_FP, fp);
    rvframe_context_set_reg(&uc, RVFRAME_REG_PC, pc);
    rvframe_context_set_reg(&uc, RVFRAME_REG_SP, 0x7000);
    return uc;
}

// Calls next at most eight times, so a looping chain cannot hang the test. After each success it
// records the frame's pc. The first non-success code is appended and ends the walk.
std::vector<int> steps(rvframe_cursor* cursor, std::vector<uint64_t>* pcs)
{
    std::vector<int> results;
    for (int i = 0; i < 8; ++i) {
        int r = rvframe_cursor_next(cursor);
        results.push_back(r);
        if (r != RVFRAME_ESUCCESS)
            break;
        rvframe_greg_t pc = 0;
        EXPECT_EQ(rvframe_get_reg(cursor, RVFRAME_REG_PC, &pc), RVFRAME_ESUCCESS);
        pcs->push_back(pc);
    }
    return results;
}

} // namespace

TEST(FrameCursor, WalksGoodAndCorruptChains)
{
    // The records are spread over one array so that each case starts at a different word.
    FakeStack s;
    // Good chain: 0 -> 4 -> 8 -> end.
    s.words[0] = s.at(4); s.words[1] = 0xa1;
    s.words[4] = s.at(8); s.words[5] = 0xa2;
    s.words[8] = 0;       s.words[9] = 0xa3;
    // Chain going down: 10 -> 2 (below).
    s.words[10] = s.at(12); s.words[11] = 0xb1;
    s.words[12] = s.at(2);  s.words[13] = 0xb2;
    // A record pointing at itself.
    s.words[14] = s.at(14); s.words[15] = 0xc1;

    // Each cursor first yields the context's own pc, 0x99, and then follows saved records. In the
    // good chain, record 0 gives 0xa1 and record 4 gives 0xa2. Record 8 has a zero saved fp, so
    // ENOFRAME ends the walk and 0xa3 is never reported. A record that points lower (12 to 2) or
    // at itself (14) yields its return address and then EBADFRAME. An fp of 0 or 16 fails at the
    // first record.
    struct Case {
        const char* what;
        uintptr_t fp;
        std::vector<int> results;
        std::vector<uint64_t> pcs;
    } cases[] = {
        { "fp 0: only the context's own pc", 0, { 0, RVFRAME_EBADFRAME }, { 0x99 } },
        { "good chain ends with no more frames", s.at(0), { 0, 0, 0, RVFRAME_ENOFRAME }, { 0x99, 0xa1, 0xa2 } },
        { "a chain going down stops after the first saved frame", s.at(10), { 0, 0, RVFRAME_EBADFRAME }, { 0x99, 0xb1 } },
        { "unmapped fp", 16, { 0, RVFRAME_EBADFRAME }, { 0x99 } },
        { "a self-pointing record", s.at(14), { 0, 0, RVFRAME_EBADFRAME }, { 0x99, 0xc1 } },
    };
    for (const auto& c : cases) {
        ucontext_t uc = contextWith(c.fp, 0x99);
        rvframe_cursor cursor;
        rvframe_cursor_init(&cursor, &uc);
        std::vector<uint64_t> pcs;
        EXPECT_EQ(steps(&cursor, &pcs), c.results) << c.what;
        EXPECT_EQ(pcs, c.pcs) << c.what;
    }
}

TEST(FrameCursor, LaterFramesKnowOnlyThePc)
{
    FakeStack s;
    s.words[0] = s.at(4); s.words[1] = 0xa1;
    ucontext_t uc = contextWith(s.at(0), 0x99);
    rvframe_cursor cursor;
    rvframe_cursor_init(&cursor, &uc);
    ASSERT_EQ(rvframe_cursor_next(&cursor), RVFRAME_ESUCCESS);
    rvframe_greg_t v = 0;
    // Only the first frame, taken from the context, knows SP. Later frames recovered from records
    // give only the PC, and float registers are unsupported everywhere. The "rip" name is the one
    // this build expects for the PC.
    EXPECT_EQ(rvframe_get_reg(&cursor, RVFRAME_REG_SP, &v), RVFRAME_ESUCCESS);
    EXPECT_EQ(v, 0x7000u);
    ASSERT_EQ(rvframe_cursor_next(&cursor), RVFRAME_ESUCCESS);
    EXPECT_EQ(rvframe_get_reg(&cursor, RVFRAME_REG_SP, &v), RVFRAME_ENOTSUP);
    EXPECT_EQ(rvframe_get_reg(&cursor, RVFRAME_REG_PC, &v), RVFRAME_ESUCCESS);
    EXPECT_EQ(v, 0xa1u);
    EXPECT_EQ(rvframe_get_freg(&cursor, 0, nullptr), RVFRAME_ENOTSUP);
    EXPECT_STREQ(rvframe_get_regname(RVFRAME_REG_PC), "rip");
    EXPECT_STREQ(rvframe_strerror(RVFRAME_EBADFRAME), "Corrupted frame");
}

namespace {
// Shared with the spinner thread. g_spin keeps it looping, and g_spinnerTid stays 0 until the
// spinner is inside spinInner.
std::atomic<bool> g_spin { true };
std::atomic<rvcrash_thread_t> g_spinnerTid { 0 };

// noinline together with the empty asm memory clobbers keeps both functions as real frames. The
// loop cannot be optimised away, and spinOuter's call cannot become a tail call, so the return
// address lands inside spinOuter.
__attribute__((noinline)) void spinInner()
{
    g_spinnerTid = rvcrash_thread_self();
    while (g_spin.load())
        asm volatile("" ::: "memory");
}

__attribute__((noinline)) void spinOuter()
{
    spinInner();
    asm volatile("" ::: "memory");
}
} // namespace

// The walk and the resume happen before any ASSERT. An early return there would skip the join of a
// still-joinable std::thread and leave the spinner suspended, so the results are checked only
// after join.
TEST(FrameCursor, WalksASuspendedThreadThroughItsOwnFrames)
{
    ASSERT_TRUE(rvcrash_nasync_threads_init());
    g_spin = true;
    g_spinnerTid = 0;
    std::thread spinner(spinOuter);
    while (g_spinnerTid.load() == 0)
        std::this_thread::yield();
    rvcrash_thread_t tid = g_spinnerTid.load();
    ASSERT_TRUE(rvcrash_async_threads_suspend(&tid, 1));
    rvframe_cursor cursor;
    int init = rvframe_cursor_thread_init(&cursor, tid);
    std::vector<uint64_t> pcs;
    if (init == RVFRAME_ESUCCESS)
        steps(&cursor, &pcs);
    rvcrash_async_threads_resume();
    rvframe_cursor other;
    // Once resumed, the same thread can no longer be opened by a cursor.
    EXPECT_EQ(rvframe_cursor_thread_init(&other, tid), RVFRAME_EINTERNAL) << "not suspended any more";
    g_spin = false;
    spinner.join();

    ASSERT_EQ(init, RVFRAME_ESUCCESS);
    ASSERT_GE(pcs.size(), 2u);
    // A pc counts as inside a function if it lies within 256 bytes of its entry point.
    auto inside = [](uint64_t pc, void (*fn)()) {
        uint64_t start = reinterpret_cast<uintptr_t>(fn);
        return pc >= start && pc < start + 256;
    };
    EXPECT_TRUE(inside(pcs[0], spinInner)) << "first frame: the parked pc";
    EXPECT_TRUE(inside(pcs[1], spinOuter)) << "second frame: the return into the caller";
}
