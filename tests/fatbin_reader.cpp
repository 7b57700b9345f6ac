/*
 * Extracts the .nv_fatbin section from a host binary by running objcopy into a temporary file. It
 * then walks the fatbin containers in that section to list each entry's kind, SM and payload,
 * inflating zstd payloads when their flag is set. It also reads a cubin's ELF64 symbol table,
 * giving each symbol its section name, bytes and register count. The output of read_fatbin_section
 * feeds parse_fatbin, and a cubin payload from that can go to read_cubin_symbols. Each failure
 * stores a message in `why` and returns false.
 */
#include "fatbin_reader.h"

#include <elf.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

// Passed to posix_spawn so objcopy runs with this process's environment.
extern char** environ;

namespace {

// Container header: u32 magic, u16 version, u16 header size, u64 size of the
// entries that follow it.
constexpr uint32_t kContainerMagic = 0xBA55ED50;
constexpr uint64_t kContainerVersion = 1;
constexpr size_t kContainerHeaderSize = 16;

// Entry header, little-endian: u16 kind @0, u32 header size @4, u64 stored
// payload size (padded) @8, u32 compressed size @0x10, u32 SM @0x1c, u64 flags
// @0x28, u64 plain size @0x38. The header grows past 0x40 (0x50 for PTX, 0x70
// for sm_100 and later cubins) with fields not needed here; its size field
// says where the payload starts.
constexpr size_t kEntryHeaderMinSize = 0x40;
constexpr uint64_t kFlagLz4 = 0x2000;   // older toolkits
constexpr uint64_t kFlagZstd = 0x8000;  // nvcc 13

// Builds the value from the last byte down, shifting each one in. For example, bytes {0x50, 0xED,
// 0x55, 0xBA} with count 4 give 0xBA55ED50, the container magic. count must be at most 8.
uint64_t load_le(const unsigned char* bytes, size_t count) {
    uint64_t value = 0;
    for (size_t i = count; i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

// Lets every error path read `return fail(...)`; `why` must not be null.
bool fail(std::string* why, const std::string& what) {
    *why = what;
    return false;
}

// For example, 75 gives "sm_75".
std::string sm_name(unsigned sm) { return "sm_" + std::to_string(sm); }

bool run_objcopy(const std::string& objcopy, const std::string& binary, const std::string& out,
                 std::string* why) {
    // With -O binary and --only-section, objcopy writes just the raw bytes of that one section to
    // `out`.
    std::vector<std::string> args = {objcopy, "-O", "binary", "--only-section=.nv_fatbin",
                                     binary,  out};
    std::vector<char*> argv;
    // Each string's non-const data() supplies the char* that argv needs, so `args` must outlive
    // the spawn.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn takes the path as given with no PATH search, and it returns an error number
    // instead of setting errno.
    const int spawned = posix_spawn(&pid, objcopy.c_str(), nullptr, nullptr, argv.data(), environ);
    if (spawned != 0) return fail(why, objcopy + ": " + std::strerror(spawned));
    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return fail(why, std::string("waitpid: ") + std::strerror(errno));
    // Both death by a signal and a nonzero exit count as failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return fail(why, objcopy + " could not copy .nv_fatbin out of " + binary);
    }
    return true;
}

bool read_file(const std::string& path, std::vector<unsigned char>* bytes, std::string* why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(why, path + ": " + std::strerror(errno));
    // Reads the whole file; an empty file gives empty bytes and true.
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(why, path + ": read failed");
    return true;
}

// Reads the entry at `at`, which has `room` bytes left in its container, and
// sets `length` to the bytes it spans.
bool read_entry(const unsigned char* at, size_t room, FatbinEntry* entry, size_t* length,
                std::string* why) {
    // The minimal 0x40-byte header must fit before any field is read from it.
    if (room < kEntryHeaderMinSize) return fail(why, "fatbin entry header is truncated");
    const uint64_t header_size = load_le(at + 4, 4);
    const uint64_t stored_size = load_le(at + 8, 8);
    // The checks are ordered so that `room - header_size` cannot underflow.
    if (header_size < kEntryHeaderMinSize || header_size > room ||
        stored_size > room - header_size) {
        return fail(why, "fatbin entry runs past its container");
    }
    entry->kind = static_cast<uint16_t>(load_le(at, 2));
    entry->sm = static_cast<unsigned>(load_le(at + 0x1c, 4));
    *length = header_size + stored_size;

    const uint64_t flags = load_le(at + 0x28, 8);
    const unsigned char* payload = at + header_size;
    const std::string who = sm_name(entry->sm) + " entry of kind " + std::to_string(entry->kind);
    // LZ4 is checked first, so flags with both bits set are rejected.
    if (flags & kFlagLz4) return fail(why, who + " is LZ4-compressed, which is not read here");
    if ((flags & kFlagZstd) == 0) {
        // An uncompressed payload is copied as stored, padding included.
        entry->payload.assign(payload, payload + stored_size);
        return true;
    }

    // packed_size is the frame's own length; stored_size may be larger because of padding.
    const uint64_t packed_size = load_le(at + 0x10, 4);
    const uint64_t plain_size = load_le(at + 0x38, 8);
    if (packed_size > stored_size) return fail(why, who + ": compressed size exceeds its payload");
    // The frame's own size must agree before it sizes the buffer.
    if (ZSTD_getFrameContentSize(payload, packed_size) != plain_size) {
        return fail(why, who + ": zstd frame size disagrees with the entry header");
    }
    // Sized from the header only after the frame has agreed with it above.
    entry->payload.resize(plain_size);
    const size_t got = ZSTD_decompress(entry->payload.data(), plain_size, payload, packed_size);
    if (ZSTD_isError(got)) return fail(why, who + ": zstd: " + ZSTD_getErrorName(got));
    // Catches a frame that decodes to fewer bytes than it declared.
    if (got != plain_size) return fail(why, who + ": zstd frame is shorter than declared");
    return true;
}

}  // namespace

bool read_fatbin_section(const std::string& objcopy, const std::string& binary,
                         std::vector<unsigned char>* section, std::string* why) {
    // An unset or empty TMPDIR falls back to /tmp.
    const char* tmp = std::getenv("TMPDIR");
    std::string path =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/nv_fatbin-XXXXXX";
    // mkstemp fills in the XXXXXX of `path` in place. The descriptor is closed because objcopy
    // writes to the file by name.
    const int fd = mkstemp(path.data());
    if (fd < 0) return fail(why, path + ": " + std::strerror(errno));
    close(fd);
    // Reads the file only if objcopy succeeded.
    const bool copied = run_objcopy(objcopy, binary, path, why) && read_file(path, section, why);
    // unlink is always tried, but its failure is reported only when all else succeeded, so an
    // earlier message in `why` is kept.
    if (unlink(path.c_str()) != 0 && copied) {
        return fail(why, path + ": " + std::strerror(errno));
    }
    // An empty copy is taken to mean the binary has no such section.
    if (copied && section->empty()) return fail(why, binary + " has no .nv_fatbin section");
    return copied;
}

bool parse_fatbin(const std::vector<unsigned char>& section, std::vector<FatbinEntry>* entries,
                  std::string* why) {
    // On failure, entries parsed before the error remain in the vector.
    entries->clear();
    size_t offset = 0;
    while (offset < section.size()) {
        const std::string where = " at offset " + std::to_string(offset);
        if (section.size() - offset < kContainerHeaderSize) {
            return fail(why, "truncated fatbin container" + where);
        }
        const unsigned char* head = section.data() + offset;
        if (load_le(head, 4) != kContainerMagic) return fail(why, "no fatbin container" + where);
        if (load_le(head + 4, 2) != kContainerVersion) {
            return fail(why, "fatbin container version " + std::to_string(load_le(head + 4, 2)) +
                                 " not understood" + where);
        }
        const uint64_t header_size = load_le(head + 6, 2);
        const uint64_t body_size = load_le(head + 8, 8);
        // As in read_entry, the order of the checks keeps the subtractions from underflowing.
        if (header_size < kContainerHeaderSize || header_size > section.size() - offset ||
            body_size > section.size() - offset - header_size) {
            return fail(why, "fatbin container" + where + " runs past the section");
        }
        // The checks above guarantee that end <= section.size().
        const size_t end = offset + header_size + body_size;
        for (size_t at = offset + header_size; at < end;) {
            FatbinEntry entry{};
            size_t length = 0;
            // read_entry always sets a length of at least 0x40, so the loop always advances.
            if (!read_entry(section.data() + at, end - at, &entry, &length, why)) return false;
            entries->push_back(std::move(entry));
            at += length;
        }
        // Each linked object's container starts 8-byte aligned.
        offset = (end + 7) & ~size_t{7};
    }
    return true;
}

bool read_cubin_symbols(const std::vector<unsigned char>& cubin, std::vector<CubinSymbol>* symbols,
                        std::string* why) {
    Elf64_Ehdr header;
    if (cubin.size() < sizeof header) return fail(why, "cubin is shorter than an ELF64 header");
    // Copying into a struct avoids reading the header through a misaligned pointer.
    std::memcpy(&header, cubin.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_machine != EM_CUDA) {
        return fail(why, "cubin is not a little-endian ELF64 CUDA object");
    }
    // e_shnum is bounded by a division so the later multiplication cannot overflow. If e_shnum is
    // zero, the e_shstrndx check rejects the table.
    if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shoff > cubin.size() ||
        header.e_shnum > (cubin.size() - header.e_shoff) / sizeof(Elf64_Shdr) ||
        header.e_shstrndx >= header.e_shnum) {
        return fail(why, "cubin section header table is out of range");
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), cubin.data() + header.e_shoff,
                sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& section : sections) {
        // SHT_NOBITS sections occupy no file bytes, so only their offsets are left unchecked.
        if (section.sh_type != SHT_NOBITS && (section.sh_offset > cubin.size() ||
                                              section.sh_size > cubin.size() - section.sh_offset)) {
            return fail(why, "cubin section data is out of range");
        }
    }
    // strnlen stops at the end of the table, so a name with no terminator is cut off there.
    const auto string_at = [&cubin](const Elf64_Shdr& table, uint64_t index, std::string* out) {
        if (index >= table.sh_size) return false;
        const char* start = reinterpret_cast<const char*>(cubin.data() + table.sh_offset + index);
        out->assign(start, strnlen(start, table.sh_size - index));
        return true;
    };

    // Uses the first SHT_SYMTAB section only.
    const auto symtab = std::find_if(sections.begin(), sections.end(),
                                     [](const Elf64_Shdr& s) { return s.sh_type == SHT_SYMTAB; });
    if (symtab == sections.end()) return fail(why, "cubin has no symbol table");
    if (symtab->sh_entsize != sizeof(Elf64_Sym) || symtab->sh_link >= sections.size()) {
        return fail(why, "cubin symbol table is malformed");
    }
    const Elf64_Shdr& section_names = sections[header.e_shstrndx];
    const Elf64_Shdr& symbol_names = sections[symtab->sh_link];

    symbols->clear();
    // A partial entry at the end of the table is ignored.
    for (size_t i = 0; i < symtab->sh_size / sizeof(Elf64_Sym); ++i) {
        Elf64_Sym raw;
        std::memcpy(&raw, cubin.data() + symtab->sh_offset + i * sizeof raw, sizeof raw);
        CubinSymbol symbol{};
        symbol.type = ELF64_ST_TYPE(raw.st_info);
        symbol.value = raw.st_value;
        symbol.size = raw.st_size;
        if (!string_at(symbol_names, raw.st_name, &symbol.name)) {
            return fail(why, "cubin symbol name is out of range");
        }
        // Symbols that are undefined, or whose index is at or past the section count, get no
        // section name and no bytes.
        if (raw.st_shndx != SHN_UNDEF && raw.st_shndx < sections.size()) {
            const Elf64_Shdr& home = sections[raw.st_shndx];
            if (!string_at(section_names, home.sh_name, &symbol.section)) {
                return fail(why, "cubin section name is out of range");
            }

            // Bytes are copied only when the symbol lies wholly inside its section. For example, a
            // value of 0x100 and a size of 0x40 in a section of 0x120 bytes fails because 0x40 >
            // 0x20, so the bytes stay empty.
            if (home.sh_type != SHT_NOBITS && raw.st_value <= home.sh_size &&
                raw.st_size <= home.sh_size - raw.st_value) {
                const unsigned char* data = cubin.data() + home.sh_offset + raw.st_value;
                symbol.bytes.assign(data, data + raw.st_size);
            }
        }
        symbols->push_back(std::move(symbol));
    }
    // ptxas records each kernel's registers in .nv.info as EIATTR_REGCOUNT entries: u8 format,
    // u8 attribute, u16 payload size, then (symbol index, count) as two u32. Entries of other
    // formats are 4 bytes in all.
    constexpr unsigned char kFormatSized = 0x04;
    constexpr unsigned char kRegisterCount = 0x2f;
    for (const Elf64_Shdr& section : sections) {
        std::string name;
        // Every section named .nv.info is scanned, not just the first.
        if (!string_at(section_names, section.sh_name, &name) || name != ".nv.info") continue;
        const unsigned char* info = cubin.data() + section.sh_offset;
        for (uint64_t at = 0; at + 4 <= section.sh_size;) {
            // An entry of any other format is 4 bytes long with no payload.
            const uint64_t size = info[at] == kFormatSized ? load_le(info + at + 2, 2) : 0;
            if (at + 4 + size > section.sh_size) return fail(why, "cubin .nv.info is truncated");
            // A payload of at least 8 bytes is needed to hold both u32 fields.
            if (info[at] == kFormatSized && info[at + 1] == kRegisterCount && size >= 8) {
                const uint64_t index = load_le(info + at + 4, 4);
                // `symbols` follows the symbol table's order, so the index selects its symbol
                // directly. For example, bytes 04 2f 08 00, 05 00 00 00, 20 00 00 00 give symbol 5
                // a count of 32 registers.
                if (index < symbols->size())
                    (*symbols)[index].registers = static_cast<unsigned>(load_le(info + at + 8, 4));
            }
            at += 4 + size;
        }
    }
    return true;
}
