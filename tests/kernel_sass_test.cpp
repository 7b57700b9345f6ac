// Reads, in the machine code nvcc linked into laplace_bench, what the kernel
// model (docs/kernel_model.md) takes as its inputs, for every kernel and every
// architecture the module embeds, so the model's figures are checked, not
// copied: global loads per output pixel, registers against the occupancy the
// model assumes, no spills, the fast kernel's load order, and the tiled
// kernel's barrier and shared loads.
//
// Method: nvdisasm disassembles each cubin; a kernel's global loads are its
// LDG (and generic LD) instructions, word loads (32 bits or more) apart from
// byte loads, which the kernels issue only where a row ends inside a word. A
// kernel with no backward branch runs each instruction at most once per
// thread, so loads per thread are at most the static count, and loads per
// pixel that count over the pixels a thread writes. A loop would make the
// static count meaningless, so the test refuses one. Registers per thread are
// in the top byte of the kernel's code section's sh_info.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fatbin_reader.h"
#include "gpu/kernels/kernel_geometry.h"

namespace {

struct instruction {
    unsigned address;
    std::string opcode;  // e.g. "LDG.E.U8.CONSTANT", without its predicate
    std::string text;
};

// What one kernel's code holds, as the method above counts it.
struct kernel_code {
    std::vector<instruction> instructions;
    std::map<std::string, unsigned> label_addresses;
    std::vector<std::pair<unsigned, std::string>> branches;  // address, target label
};

bool run_nvdisasm(const std::vector<unsigned char>& cubin, std::string* listing, std::string* why) {
    char path[] = "/tmp/kernel_sass_test_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        *why = "mkstemp failed";
        return false;
    }
    const bool written =
        write(fd, cubin.data(), cubin.size()) == static_cast<ssize_t>(cubin.size());
    close(fd);
    bool ok = false;
    const std::string command = std::string("'") + NVDISASM + "' -c '" + path + "' 2>&1";
    if (!written) {
        *why = std::string("cannot write the cubin to ") + path;
    } else if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got = 0;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) listing->append(buffer, got);
        const int status = pclose(pipe);
        ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!ok) *why = "nvdisasm failed: " + listing->substr(0, 300);
    } else {
        *why = "cannot run nvdisasm";
    }
    unlink(path);
    return ok;
}

// The instructions, labels and branches of `symbol` in nvdisasm's listing.
kernel_code code_of(const std::string& listing, const std::string& symbol) {
    static const std::regex section(R"(^\.text\.(\S+):)");
    static const std::regex label(R"(^(\.L_x_\d+):)");
    static const std::regex line(R"(^\s*/\*([0-9a-f]+)\*/\s+(?:@!?U?P\w+\s+)?(\S+)([^;]*);)");
    static const std::regex branch(R"(BRA\s+`\((\.L_x_\d+)\))");
    kernel_code code;
    std::istringstream lines(listing);
    bool inside = false;
    std::vector<std::string> pending_labels;
    for (std::string text; std::getline(lines, text);) {
        std::smatch match;
        if (std::regex_search(text, match, section)) {
            inside = match[1] == symbol;
            continue;
        }
        if (!inside) continue;
        if (std::regex_search(text, match, label)) {
            pending_labels.push_back(match[1]);
        } else if (std::regex_search(text, match, line)) {
            const unsigned address = static_cast<unsigned>(std::stoul(match[1], nullptr, 16));
            for (const std::string& name : pending_labels) code.label_addresses[name] = address;
            pending_labels.clear();
            code.instructions.push_back({address, match[2], text});
            std::smatch target;
            if (std::regex_search(text, target, branch))
                code.branches.emplace_back(address, target[1]);
        }
    }
    return code;
}

bool opcode_is(const std::string& opcode, const char* name) {
    const std::string base = opcode.substr(0, opcode.find('.'));
    return base == name;
}

// Backward branches other than the branch-to-itself every kernel ends with.
int loops_in(const kernel_code& code) {
    int loops = 0;
    for (const auto& [address, target] : code.branches) {
        const auto found = code.label_addresses.find(target);
        if (found != code.label_addresses.end() && found->second < address) ++loops;
    }
    return loops;
}

// A kernel as the model sees it.
struct kernel_case {
    const char* name;
    const char* symbol;
    double pixels_per_thread;
    unsigned word_loads_per_thread;  // at most: the model's loads per thread
    unsigned byte_loads_per_thread;  // at most, in the paths where a row ends inside a word
    unsigned threads_per_block;
    unsigned blocks_per_sm;  // resident blocks the model assumes, 0: none assumed
};

// Input rows a fast-kernel thread reads, each as at most 9 aligned words.
constexpr unsigned fast_rows_read = fast_kernel_rows + 4;

const kernel_case kernels[] = {
    {"kernel_conv", "_Z11kernel_convPhS_iii", 1.0, 0, 75, 256, 0},
    {"kernel_conv_tiled", "_Z17kernel_conv_tiledPhS_iii", static_cast<double>(tiled_rows),
     tiled_loads_per_thread, 3 * tiled_loads_per_thread, tiled_threads, tiled_blocks_per_sm},
    {"kernel_conv_fast", "_Z16kernel_conv_fastPhS_iii", fast_kernel_rows* fast_kernel_bytes / 3.0,
     fast_rows_read * 9, fast_rows_read * 3, fast_kernel_block_x* fast_kernel_block_y,
     fast_kernel_blocks_per_sm},
};

// Registers an SM of compute capability 7.5 to 9.0 shares among its threads.
constexpr unsigned registers_per_sm = 64 * 1024;

bool is_narrow(const std::string& opcode) {
    return opcode.find(".U8") != std::string::npos || opcode.find(".S8") != std::string::npos ||
           opcode.find(".U16") != std::string::npos || opcode.find(".S16") != std::string::npos;
}

bool is_global_load(const std::string& opcode) {
    return opcode_is(opcode, "LDG") || opcode_is(opcode, "LD");
}

// The figures of one kernel on one architecture.
struct kernel_figures {
    unsigned instructions = 0;
    unsigned word_loads = 0;  // global loads of 32 bits or more
    unsigned byte_loads = 0;
    unsigned word_stores = 0;  // STG of 32 bits or more
    unsigned shared_loads = 0;
    unsigned barriers = 0;
    unsigned local_accesses = 0;
    int loops = 0;
    // In program order: the indices of the word loads and of the word stores.
    std::vector<size_t> word_load_at;
    std::vector<size_t> word_store_at;
};

kernel_figures figures_of(const kernel_code& code) {
    kernel_figures f;
    for (size_t at = 0; at < code.instructions.size(); ++at) {
        const instruction& i = code.instructions[at];
        if (opcode_is(i.opcode, "NOP")) continue;
        ++f.instructions;
        if (is_global_load(i.opcode) && is_narrow(i.opcode)) ++f.byte_loads;
        if (is_global_load(i.opcode) && !is_narrow(i.opcode)) {
            ++f.word_loads;
            f.word_load_at.push_back(at);
        }
        if (opcode_is(i.opcode, "LDS")) ++f.shared_loads;
        if (opcode_is(i.opcode, "BAR")) ++f.barriers;
        if (opcode_is(i.opcode, "LDL") || opcode_is(i.opcode, "STL")) ++f.local_accesses;
        if (opcode_is(i.opcode, "STG") && !is_narrow(i.opcode)) {
            ++f.word_stores;
            f.word_store_at.push_back(at);
        }
    }
    f.loops = loops_in(code);
    return f;
}

// One kernel's code and registers on one architecture.
struct compiled_kernel {
    std::string where;  // e.g. "sm_86 kernel_conv_fast"
    unsigned sm;
    const kernel_case* kernel;
    kernel_figures figures;
    unsigned registers;
};

// Every kernel of every cubin in the binary's module, read once; *why says
// what went wrong when it is empty.
const std::vector<compiled_kernel>& compiled_kernels(std::string* why) {
    static std::string failure;
    static const std::vector<compiled_kernel> all = [] {
        std::vector<compiled_kernel> found;
        std::vector<unsigned char> section;
        std::vector<FatbinEntry> entries;
        if (!read_fatbin_section(DEVICE_MODULE_OBJCOPY, DEVICE_MODULE_BINARY, &section, &failure) ||
            !parse_fatbin(section, &entries, &failure)) {
            return found;
        }
        for (const FatbinEntry& entry : entries) {
            if (entry.kind != kFatbinCubin) continue;
            const std::string sm = "sm_" + std::to_string(entry.sm);
            std::string listing;
            std::vector<CubinSymbol> symbols;
            if (!run_nvdisasm(entry.payload, &listing, &failure) ||
                !read_cubin_symbols(entry.payload, &symbols, &failure)) {
                failure = sm + ": " + failure;
                return std::vector<compiled_kernel>{};
            }
            for (const kernel_case& kernel : kernels) {
                const kernel_code code = code_of(listing, kernel.symbol);
                unsigned registers = 0;
                for (const CubinSymbol& symbol : symbols)
                    if (symbol.name == kernel.symbol) registers = symbol.registers;
                if (code.instructions.empty()) {
                    failure = sm + " " + kernel.name + ": not in the disassembly";
                    return std::vector<compiled_kernel>{};
                }
                found.push_back(
                    {sm + " " + kernel.name, entry.sm, &kernel, figures_of(code), registers});
            }
        }
        if (found.empty()) failure = std::string("no machine code in ") + DEVICE_MODULE_BINARY;
        return found;
    }();
    *why = failure;
    return all;
}

class KernelSass : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(NVDISASM).empty())
            GTEST_SKIP() << "nvdisasm not found: scripts/install_sass_tools.sh installs it";
        std::string why;
        kernels_ = &compiled_kernels(&why);
        ASSERT_FALSE(kernels_->empty()) << why;
    }
    const std::vector<compiled_kernel>* kernels_ = nullptr;
};

TEST_F(KernelSass, GlobalLoadsPerOutputPixelOnEveryArchitecture) {
    for (const compiled_kernel& k : *kernels_) {
        const kernel_figures& f = k.figures;
        const double pixels = k.kernel->pixels_per_thread;
        std::printf(
            "%-24s %5u instructions, %3u registers, %3u word and %2u byte loads, %3u "
            "shared loads, %2u word stores per thread; %.2f word loads and %.1f "
            "instructions per output pixel\n",
            k.where.c_str(), f.instructions, k.registers, f.word_loads, f.byte_loads,
            f.shared_loads, f.word_stores, f.word_loads / pixels, f.instructions / pixels);
        EXPECT_EQ(f.loops, 0) << k.where
                              << ": a loop; the static count no longer bounds the "
                                 "loads a thread executes";
        EXPECT_LE(f.word_loads, k.kernel->word_loads_per_thread) << k.where;
        EXPECT_LE(f.byte_loads, k.kernel->byte_loads_per_thread) << k.where;
    }
}

TEST_F(KernelSass, TiledKernelMakesAtMostOneGlobalLoadPerOutputPixel) {
    for (const compiled_kernel& k : *kernels_) {
        if (std::string(k.kernel->name) != "kernel_conv_tiled") continue;
        EXPECT_LE(k.figures.word_loads / k.kernel->pixels_per_thread, 1.0) << k.where;
    }
}

TEST_F(KernelSass, RegistersAllowTheOccupancyTheModelAssumesWithoutSpills) {
    for (const compiled_kernel& k : *kernels_) {
        EXPECT_EQ(k.figures.local_accesses, 0u) << k.where << ": local memory (spills)";
        if (k.kernel->blocks_per_sm == 0 || k.sm < 75 || k.sm > 90) continue;
        EXPECT_GT(k.registers, 0u) << k.where << ": no register count in the cubin";
        EXPECT_LE(k.registers * k.kernel->threads_per_block * k.kernel->blocks_per_sm,
                  registers_per_sm)
            << k.where << ": fewer than " << k.kernel->blocks_per_sm << " blocks per SM";
    }
}

// Input row r's word loads are the fast kernel's loads 9r..9r+8 (8 where the
// row is aligned), output row j's word stores its stores 4j..4j+3: the loads
// of input row j + 5, the next one the window needs, must come before the
// stores of output row j, so that a warp has loads in flight while it sums
// and stores.
TEST_F(KernelSass, FastKernelLoadsTheNextRowBeforeStoringThisOne) {
    const unsigned words_per_row = 9;
    const unsigned stores_per_row = fast_kernel_bytes / 4;
    for (const compiled_kernel& k : *kernels_) {
        if (std::string(k.kernel->name) != "kernel_conv_fast") continue;
        const kernel_figures& f = k.figures;
        ASSERT_EQ(f.word_loads, fast_rows_read * words_per_row) << k.where;
        ASSERT_GE(f.word_store_at.size(), size_t{fast_kernel_rows} * stores_per_row) << k.where;
        for (unsigned j = 0; j + 1 < fast_kernel_rows; ++j) {
            const size_t next_row_loaded = f.word_load_at[(j + 6) * words_per_row - 1];
            const size_t first_store = f.word_store_at[j * stores_per_row];
            EXPECT_LT(next_row_loaded, first_store)
                << k.where << ": input row " << j + 5 << " is loaded after output row " << j
                << " is stored";
        }
    }
}

TEST_F(KernelSass, TiledKernelFiltersFromSharedMemoryAfterABarrier) {
    for (const compiled_kernel& k : *kernels_) {
        if (std::string(k.kernel->name) != "kernel_conv_tiled") continue;
        EXPECT_GE(k.figures.barriers, 1u) << k.where << ": no barrier between tile and window";
        // The window's taps come from shared memory: the compiler loads each byte of a
        // thread's 8 x 15-byte window once, 120 loads for its 4 pixels.
        EXPECT_GT(k.figures.shared_loads, 0u) << k.where << ": no shared loads";
    }
}

}  // namespace
