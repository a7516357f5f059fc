#include "lwip_stacks.h"

#include "tun_checksum.h"

#include <QFile>

#include <array>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <future>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

namespace kerravo::corepeer {

namespace {

// A stack for each processor up to this many (each holds the library's tables).
constexpr int most = 16;

struct Stacks {
    std::mutex mutex;
    std::array<std::unique_ptr<LwipStack>, most> all;
    int loaded = 0;
    bool failed = false; // a copy could not be had: no more are tried
};
Stacks &stacks() {
    static Stacks s;
    return s;
}

std::unique_ptr<LwipStack> linked() {
    auto stack = std::make_unique<LwipStack>();
#define KERRAVO_LWIP_LINKED(name) stack->name = &::name;
    KERRAVO_LWIP_CALLS(KERRAVO_LWIP_LINKED)
#undef KERRAVO_LWIP_LINKED
    return stack;
}

// A copy binds its own names first, so it would sum its checksums with its
// own slower 16-bit loop rather than the program's (tun_checksum.h). The
// copy's symbol table is changed before it is loaded to define no such
// function: its calls go to the program's.
// A file that does not look as expected is left as it is.
void bindChecksumToProgram(QByteArray &bytes) {
    char *file = bytes.data();
    const auto size = static_cast<size_t>(bytes.size());
    const auto fits = [size](size_t offset, size_t length) {
        return offset <= size && length <= size - offset;
    };
    Elf64_Ehdr header;
    if (!fits(0, sizeof header))
        return;
    std::memcpy(&header, file, sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr) ||
        !fits(header.e_shoff, size_t(header.e_shnum) * sizeof(Elf64_Shdr)))
        return;
    const auto section = [&](size_t i) {
        Elf64_Shdr s;
        std::memcpy(&s, file + header.e_shoff + i * sizeof s, sizeof s);
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_entsize != sizeof(Elf64_Sym) ||
            symbols.sh_link >= header.e_shnum || !fits(symbols.sh_offset, symbols.sh_size))
            continue;
        const Elf64_Shdr names = section(symbols.sh_link);
        if (!fits(names.sh_offset, names.sh_size))
            return;
        static constexpr char wanted[] = "lwip_standard_chksum";
        for (size_t at = symbols.sh_offset; at + sizeof(Elf64_Sym) <= symbols.sh_offset + symbols.sh_size;
             at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, file + at, sizeof symbol);
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_name + sizeof wanted > names.sh_size ||
                std::memcmp(file + names.sh_offset + symbol.st_name, wanted, sizeof wanted) != 0)
                continue;
            symbol.st_shndx = SHN_UNDEF;
            symbol.st_value = 0;
            symbol.st_size = 0;
            std::memcpy(file + at, &symbol, sizeof symbol);
            return;
        }
        return;
    }
}

// A copy binds its own names first: its dynamic section's flags are made
// to say so (DF_SYMBOLIC), so the loader looks a name up in the copy before
// the program and what it loaded. (The loader's own way, RTLD_DEEPBIND, is
// refused by the sanitizers.) False when the file has no such flags to set.
bool bindOwnNamesFirst(QByteArray &bytes) {
    char *file = bytes.data();
    const auto size = static_cast<size_t>(bytes.size());
    const auto fits = [size](size_t offset, size_t length) {
        return offset <= size && length <= size - offset;
    };
    Elf64_Ehdr header;
    if (!fits(0, sizeof header))
        return false;
    std::memcpy(&header, file, sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_phentsize != sizeof(Elf64_Phdr) ||
        !fits(header.e_phoff, size_t(header.e_phnum) * sizeof(Elf64_Phdr)))
        return false;
    for (size_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, file + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type != PT_DYNAMIC)
            continue;
        if (!fits(segment.p_offset, segment.p_filesz))
            return false;
        for (size_t at = segment.p_offset; at + sizeof(Elf64_Dyn) <= segment.p_offset + segment.p_filesz;
             at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, file + at, sizeof entry);
            if (entry.d_tag == DT_NULL)
                return false;
            if (entry.d_tag != DT_FLAGS)
                continue;
            entry.d_un.d_val |= DF_SYMBOLIC;
            std::memcpy(file + at, &entry, sizeof entry);
            return true;
        }
        return false;
    }
    return false;
}

// The library's file as each copy loads it (empty when it cannot be read or
// cannot be made to bind its own names first).
QByteArray libraryForCopies() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&::tcp_write), &info) || !info.dli_fname)
        return {};
    QFile file(QString::fromLocal8Bit(info.dli_fname));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    if (!bindOwnNamesFirst(bytes))
        return {};
    // Only where the program has its own sum to bind to.
    if (dlsym(RTLD_DEFAULT, "lwip_standard_chksum") == reinterpret_cast<void *>(&::lwip_standard_chksum))
        bindChecksumToProgram(bytes);
    return bytes;
}

// The library loaded once more, from a sealed copy of `bytes` in memory (the
// loader takes a file it has loaded already only once).
std::unique_ptr<LwipStack> copy(int index, const QByteArray &bytes) {
    const int memory = memfd_create("lwip", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memory < 0)
        return nullptr;
    const bool written =
        !bytes.isEmpty() && ::write(memory, bytes.constData(), size_t(bytes.size())) == bytes.size() &&
        fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
    void *library = written ? dlopen(QByteArray("/proc/self/fd/" + QByteArray::number(memory)).constData(),
                                     RTLD_NOW | RTLD_LOCAL)
                            : nullptr;
    // Left open: the loader knows a library by the name it was loaded under,
    // and a closed descriptor's number (so its name) comes round again.
    if (!library) {
        ::close(memory);
        return nullptr;
    }
    auto stack = std::make_unique<LwipStack>();
    stack->index = index;
    bool complete = true;
#define KERRAVO_LWIP_COPIED(name)                                                                            \
    stack->name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));                                \
    complete = complete && stack->name;
    KERRAVO_LWIP_CALLS(KERRAVO_LWIP_COPIED)
#undef KERRAVO_LWIP_COPIED
    if (!complete) {
        dlclose(library);
        ::close(memory);
        return nullptr;
    }
    // Kept loaded for the process's life, as the first is.
    return stack;
}

} // namespace

void LwipStack::start() {
    std::call_once(started_, [this] {
        std::promise<void> ready;
        // This stack's own (the member), not the linked library's.
        this->tcpip_init([](void *arg) { static_cast<std::promise<void> *>(arg)->set_value(); }, &ready);
        ready.get_future().wait();
    });
}

int LwipStack::available(int wanted) {
    Stacks &s = stacks();
    const std::lock_guard lock(s.mutex);
    wanted = std::clamp(wanted, 1, most);
    if (!s.all[0])
        s.all[0] = linked(), s.loaded = 1;
    QByteArray bytes;
    if (s.loaded < wanted && !s.failed)
        bytes = libraryForCopies();
    while (s.loaded < wanted && !s.failed) {
        if (auto more = copy(s.loaded, bytes))
            s.all[size_t(s.loaded++)] = std::move(more);
        else
            s.failed = true;
    }
    return std::min(wanted, s.loaded);
}

LwipStack &LwipStack::at(int index) {
    Stacks &s = stacks();
    const std::lock_guard lock(s.mutex);
    if (!s.all[0])
        s.all[0] = linked(), s.loaded = 1;
    return *s.all[size_t(std::clamp(index, 0, s.loaded - 1))];
}

} // namespace kerravo::corepeer
