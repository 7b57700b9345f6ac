// Counts, in the machine code nvcc linked into laplace_bench, the global loads
// each output pixel costs, for both kernels and every architecture the module
// embeds, so docs/performance.md's figures are checked, not copied.
//
// Method: nvdisasm disassembles each cubin; a kernel's global loads are its
// LDG (and generic LD) instructions. A kernel with no backward branch runs
// each instruction at most once per thread, so loads per thread are at most
// the static count, and loads per pixel that count over the pixels a thread
// writes: 1 for kernel_conv, fast_kernel_rows * fast_kernel_bytes / 3 for
// kernel_conv_fast. A loop would make the static count meaningless, so the
// test refuses one.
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
#include "gpu/gpu_path.h"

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

bool run_nvdisasm(const std::vector<unsigned char>& cubin, std::string* listing,
                  std::string* why) {
    char path[] = "/tmp/kernel_sass_test_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        *why = "mkstemp failed";
        return false;
    }
    const bool written = write(fd, cubin.data(), cubin.size()) == static_cast<ssize_t>(cubin.size());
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
            if (std::regex_search(text, target, branch)) code.branches.emplace_back(address, target[1]);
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

struct kernel_case {
    const char* name;
    const char* symbol;
    double pixels_per_thread;
};

const kernel_case kernels[] = {
    {"kernel_conv", "_Z11kernel_convPhS_iii", 1.0},
    {"kernel_conv_fast", "_Z16kernel_conv_fastPhS_iii",
     fast_kernel_rows * fast_kernel_bytes / 3.0},
};

// The figures of one kernel on one architecture.
struct kernel_figures {
    unsigned instructions = 0;
    unsigned global_loads = 0;
    unsigned word_stores = 0;  // STG of 32 bits or more
    unsigned local_accesses = 0;
    int loops = 0;
};

kernel_figures figures_of(const kernel_code& code) {
    kernel_figures f;
    for (const instruction& i : code.instructions) {
        if (opcode_is(i.opcode, "NOP")) continue;
        ++f.instructions;
        if (opcode_is(i.opcode, "LDG") || opcode_is(i.opcode, "LD")) ++f.global_loads;
        if (opcode_is(i.opcode, "LDL") || opcode_is(i.opcode, "STL")) ++f.local_accesses;
        const bool narrow = i.opcode.find(".U8") != std::string::npos ||
                            i.opcode.find(".S8") != std::string::npos ||
                            i.opcode.find(".U16") != std::string::npos ||
                            i.opcode.find(".S16") != std::string::npos;
        if (opcode_is(i.opcode, "STG") && !narrow) ++f.word_stores;
    }
    f.loops = loops_in(code);
    return f;
}

TEST(KernelSass, GlobalLoadsPerOutputPixelOnEveryArchitecture) {
    if (std::string(NVDISASM).empty())
        GTEST_SKIP() << "nvdisasm not found: scripts/install_sass_tools.sh installs it";
    std::vector<unsigned char> section;
    std::vector<FatbinEntry> entries;
    std::string why;
    ASSERT_TRUE(read_fatbin_section(DEVICE_MODULE_OBJCOPY, DEVICE_MODULE_BINARY, &section, &why) &&
                parse_fatbin(section, &entries, &why))
        << why;
    int cubins = 0;
    for (const FatbinEntry& entry : entries) {
        if (entry.kind != kFatbinCubin) continue;
        ++cubins;
        const std::string sm = "sm_" + std::to_string(entry.sm);
        std::string listing;
        if (!run_nvdisasm(entry.payload, &listing, &why)) {
            ADD_FAILURE() << sm << ": " << why;
            continue;
        }
        for (const kernel_case& kernel : kernels) {
            const kernel_code code = code_of(listing, kernel.symbol);
            const std::string where = sm + " " + kernel.name;
            if (code.instructions.empty()) {
                ADD_FAILURE() << where << ": not in the disassembly";
                continue;
            }
            const kernel_figures f = figures_of(code);
            const double loads = f.global_loads / kernel.pixels_per_thread;
            std::printf("%-7s %-16s %5u instructions, %3u global loads, %3u word stores per "
                        "thread; %.2f loads and %.1f instructions per output pixel\n",
                        sm.c_str(), kernel.name, f.instructions, f.global_loads, f.word_stores,
                        loads, f.instructions / kernel.pixels_per_thread);
            EXPECT_EQ(f.loops, 0) << where << ": a loop; the static count no longer bounds the "
                                             "loads a thread executes";
            EXPECT_EQ(f.local_accesses, 0u) << where << ": local memory (spills)";
            if (kernel.pixels_per_thread == 1.0) {
                // One byte per tap and channel: 5 x 5 x 3.
                EXPECT_EQ(f.global_loads, 75u) << where;
            } else {
                EXPECT_LE(loads, 4.0) << where;
                // The four words of each row's 16 bytes, at least.
                EXPECT_GE(f.word_stores, static_cast<unsigned>(fast_kernel_rows * 4)) << where;
            }
        }
    }
    EXPECT_GT(cubins, 0) << "no machine code in " << DEVICE_MODULE_BINARY;
}

}  // namespace
