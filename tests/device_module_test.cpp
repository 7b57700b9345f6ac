// Checks the device module linked into laplace_bench: machine code for every
// architecture configuring found nvcc would build, and the PTX it would add
// (for the newest, with -arch=all), each with the kernel and the two filter
// tables in constant memory, initialised byte for byte.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fatbin_reader.h"

namespace {

// Mangled name of the kernel. The cubin symbol lookup and the PTX entry search both match it
// exactly, so a change to the kernel's parameter list must change this string too.
const char kKernel[] = "_Z11kernel_convPhS_iii";

// Expected contents of one constant-memory table, held as two 4-byte words that table_bytes
// repeats and keyed by the symbol name the table must carry in both cubins and PTX.
struct FilterTable {
    const char* name;
    unsigned char rim[4];     // every entry but the centre: -1
    unsigned char centre[4];  // entry 12: 24
};

// Every table here is checked in every cubin and in every PTX entry, so adding a table adds it to
// both checks.
const FilterTable kTables[] = {
    {"filter_laplace", {0xFF, 0xFF, 0xFF, 0xFF}, {0x18, 0x00, 0x00, 0x00}},
    {"filter_laplace_f", {0x00, 0x00, 0x80, 0xBF}, {0x00, 0x00, 0xC0, 0x41}},
};

// Expands a table to its 100 initialised bytes: 25 words of 4 bytes each, with word 12 taken from
// centre. Bytes 48 to 51 therefore hold centre, and every other group of four holds rim.
std::vector<unsigned char> table_bytes(const FilterTable& table) {
    std::vector<unsigned char> bytes;
    for (int i = 0; i < 25; ++i) {
        const unsigned char* word = i == 12 ? table.centre : table.rim;
        bytes.insert(bytes.end(), word, word + 4);
    }
    return bytes;
}

// Empty when `got` holds exactly `want`, else where they first part.
template <typename Value>
std::string mismatch(const std::vector<Value>& got, const std::vector<unsigned char>& want) {
    // A size difference is reported before any byte is compared, for example "96 bytes, want 100",
    // so a short table is never indexed past its end.
    if (got.size() != want.size()) {
        return std::to_string(got.size()) + " bytes, want " + std::to_string(want.size());
    }
    for (size_t i = 0; i < want.size(); ++i) {
        // Value is unsigned char for cubin bytes and unsigned long for parsed PTX numbers. Both
        // the comparison and to_string work on the numeric value, so a byte prints as 255, not as
        // a character.
        if (got[i] != want[i]) {
            return "byte " + std::to_string(i) + " is " + std::to_string(got[i]) + ", want " +
                   std::to_string(want[i]);
        }
    }
    return "";
}

// Result of reading the module once: on a failed read or parse, entries stays empty and error
// holds the reason.
struct DeviceModule {
    std::vector<FatbinEntry> entries;
    std::string error;
};

const DeviceModule& device_module() {
    // A function-local static, so the section is read and parsed once per test binary. The entries
    // outlive every pointer that entries_of hands out.
    static const DeviceModule module = [] {
        DeviceModule read;
        std::vector<unsigned char> section;
        // Parsing runs only if the section was read. A failed read leaves entries empty and error
        // set, which SetUp then reports.
        if (read_fatbin_section(DEVICE_MODULE_OBJCOPY, DEVICE_MODULE_BINARY, &section,
                                &read.error)) {
            parse_fatbin(section, &read.entries, &read.error);
        }
        return read;
    }();
    return module;
}

// Entries of one kind, in module order, as pointers into the static module. An empty result lets
// the per-entry tests below pass without checking anything, which is why the count test compares
// against the configured lists.
std::vector<const FatbinEntry*> entries_of(uint16_t kind) {
    std::vector<const FatbinEntry*> found;
    for (const FatbinEntry& entry : device_module().entries) {
        if (entry.kind == kind) found.push_back(&entry);
    }
    return found;
}

std::string sm_name(unsigned sm) { return "sm_" + std::to_string(sm); }

// The PTX text ends at the first NUL byte, so any padding after it never reaches the searches. A
// payload without a NUL is taken whole.
std::string ptx_text(const FatbinEntry& entry) {
    return std::string(entry.payload.begin(),
                       std::find(entry.payload.begin(), entry.payload.end(), '\0'));
}

// Returns the first symbol with exactly that name, or nullptr. The pointer is valid only while
// symbols is unchanged.
const CubinSymbol* find_symbol(const std::vector<CubinSymbol>& symbols, const std::string& name) {
    const auto found = std::find_if(symbols.begin(), symbols.end(),
                                    [&name](const CubinSymbol& s) { return s.name == name; });
    return found == symbols.end() ? nullptr : &*found;
}

// Records a failure naming the SM when the cubin cannot be read.
bool cubin_symbols(const FatbinEntry& cubin, std::vector<CubinSymbol>* symbols) {
    std::string why;
    const bool read = read_cubin_symbols(cubin.payload, symbols, &why);
    // The failure is recorded but is not fatal, so callers skip this cubin with continue and go on
    // to the next SM.
    if (!read) ADD_FAILURE() << sm_name(cubin.sm) << ": " << why;
    return read;
}

class DeviceModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An ASSERT in SetUp ends each test before its body when the module could not be read, so
        // no test reports empty results as a pass.
        ASSERT_EQ(device_module().error, "")
            << "reading the device module of " << DEVICE_MODULE_BINARY;
    }
};

// "75 80 86" -> {75, 80, 86}.
std::set<unsigned> architectures(const char* list) {
    std::set<unsigned> sms;
    std::istringstream words(list);
    // Words are parsed with stoul, so each word must begin with digits. Repeated numbers collapse
    // into one entry in the set.
    for (std::string arch; words >> arch;) sms.insert(std::stoul(arch));
    return sms;
}

// Each kind's entries by SM, and how many of each.
std::map<unsigned, int> entries_by_sm(uint16_t kind) {
    std::map<unsigned, int> found;
    // Entries are counted rather than collected, so a duplicate entry for an SM shows as 2 when
    // compared with one_each.
    for (const FatbinEntry* entry : entries_of(kind)) ++found[entry->sm];
    return found;
}

// Builds the expected map with each configured SM exactly once, so {75, 80} becomes {75: 1, 80:
// 1}. An SM found in the module but not configured shows up as an extra key.
std::map<unsigned, int> one_each(const std::set<unsigned>& sms) {
    std::map<unsigned, int> expected;
    for (const unsigned sm : sms) expected[sm] = 1;
    return expected;
}

TEST_F(DeviceModuleTest, HoldsOneCubinPerArchitectureAndTheConfiguredPtx) {
    const std::set<unsigned> sass = architectures(DEVICE_MODULE_SASS);
    const std::set<unsigned> ptx = architectures(DEVICE_MODULE_PTX);
    ASSERT_FALSE(sass.empty()) << "no machine code configured";
    // The default build must run on a GPU newer than its newest machine code,
    // which takes PTX; a build for one's own GPU (native) needs none.
    if (std::string(DEVICE_MODULE_SETTING) == "all") {
        ASSERT_FALSE(ptx.empty()) << "nvcc -arch=all embeds no PTX";
    }
    EXPECT_EQ(entries_by_sm(kFatbinCubin), one_each(sass));
    EXPECT_EQ(entries_by_sm(kFatbinPtx), one_each(ptx));
    // Catches any entry of a third kind, naming its SM and kind, because the two map comparisons
    // above count only cubins and PTX.
    for (const FatbinEntry& entry : device_module().entries) {
        EXPECT_TRUE(entry.kind == kFatbinCubin || entry.kind == kFatbinPtx)
            << sm_name(entry.sm) << ": unexpected entry of kind " << entry.kind;
    }
}

TEST_F(DeviceModuleTest, CubinsExportTheKernel) {
    for (const FatbinEntry* cubin : entries_of(kFatbinCubin)) {
        const std::string sm = sm_name(cubin->sm);
        std::vector<CubinSymbol> symbols;
        // cubin_symbols has already reported an unreadable cubin; skipping it here keeps the
        // remaining SMs checked.
        if (!cubin_symbols(*cubin, &symbols)) continue;
        const CubinSymbol* kernel = find_symbol(symbols, kKernel);
        if (kernel == nullptr) {
            ADD_FAILURE() << sm << ": no symbol " << kKernel;
            continue;
        }
        // The kernel must be a function symbol, and a nonzero size rules out a symbol with no code
        // behind it.
        EXPECT_EQ(kernel->type, STT_FUNC) << sm;
        EXPECT_GT(kernel->size, 0u) << sm;
    }
}

TEST_F(DeviceModuleTest, CubinsHoldTheFilterTablesInConstantMemory) {
    for (const FatbinEntry* cubin : entries_of(kFatbinCubin)) {
        std::vector<CubinSymbol> symbols;
        if (!cubin_symbols(*cubin, &symbols)) continue;
        for (const FilterTable& table : kTables) {
            const std::string where = sm_name(cubin->sm) + " " + table.name;
            const CubinSymbol* symbol = find_symbol(symbols, table.name);
            if (symbol == nullptr) {
                ADD_FAILURE() << where << ": no such symbol";
                continue;
            }
            EXPECT_EQ(symbol->type, STT_OBJECT) << where;
            // 100 bytes is the 25 four-byte words that table_bytes builds.
            EXPECT_EQ(symbol->size, 100u) << where;
            // rfind from position 0 is a prefix test, so any section whose name starts with
            // .nv.constant passes, whatever suffix follows.
            EXPECT_TRUE(symbol->section.rfind(".nv.constant", 0) == 0)
                << where << " lies in " << symbol->section;
            EXPECT_EQ(mismatch(symbol->bytes, table_bytes(table)), "") << where;
        }
    }
}

TEST_F(DeviceModuleTest, PtxTargetsTheSmItIsFiledUnder) {
    for (const FatbinEntry* ptx : entries_of(kFatbinPtx)) {
        // The newlines on both sides make this a whole-line match, so a target line naming another
        // architecture or carrying extra options does not count.
        const std::string target = "\n.target " + sm_name(ptx->sm) + "\n";
        EXPECT_TRUE(ptx_text(*ptx).find(target) != std::string::npos)
            << sm_name(ptx->sm) << ": PTX lacks '.target " << sm_name(ptx->sm) << "'";
    }
}

TEST_F(DeviceModuleTest, PtxDeclaresTheKernelEntry) {
    // The opening parenthesis stops a longer name that begins with the kernel's name from
    // matching.
    const std::string entry = std::string(".visible .entry ") + kKernel + "(";
    for (const FatbinEntry* ptx : entries_of(kFatbinPtx)) {
        EXPECT_TRUE(ptx_text(*ptx).find(entry) != std::string::npos)
            << sm_name(ptx->sm) << ": PTX lacks " << entry;
    }
}

TEST_F(DeviceModuleTest, PtxInitialisesTheFilterTables) {
    for (const FatbinEntry* ptx : entries_of(kFatbinPtx)) {
        const std::string text = ptx_text(*ptx);
        for (const FilterTable& table : kTables) {
            const std::string where = sm_name(ptx->sm) + " " + table.name;
            // nvcc writes constant initialisers as byte arrays.
            const std::regex declaration(std::string(R"(\.const\s+(?:\.align\s+\d+\s+)?\.b8\s+)") +
                                         table.name + R"(\[(\d+)\]\s*=\s*\{([^}]*)\})");
            std::smatch match;
            if (!std::regex_search(text, match, declaration)) {
                ADD_FAILURE() << where << ": no '.const .b8 " << table.name << "[...] = {...}'";
                continue;
            }
            // The length is compared as text, so it must be written exactly as 100.
            EXPECT_EQ(match[1].str(), "100") << where;
            std::vector<unsigned long> initialiser;
            std::istringstream values(match[2].str());
            // stoul skips leading whitespace and stops at trailing whitespace, so values spaced as
            // "255, 255" parse. A non-numeric value throws and ends the test.
            for (std::string value; std::getline(values, value, ',');) {
                initialiser.push_back(std::stoul(value));
            }
            EXPECT_EQ(mismatch(initialiser, table_bytes(table)), "") << where;
        }
    }
}

}  // namespace
