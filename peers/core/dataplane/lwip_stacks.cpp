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

// Sanitizers refuse libraries that bind their own names first.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool copiesAllowed = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool copiesAllowed = false;
#else
constexpr bool copiesAllowed = true;
#endif
#else
constexpr bool copiesAllowed = true;
#endif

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

// The library's file as each copy loads it (empty when it cannot be read).
QByteArray libraryForCopies() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&::tcp_write), &info) || !info.dli_fname)
        return {};
    QFile file(QString::fromLocal8Bit(info.dli_fname));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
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
                                     RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND)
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
    wanted = std::clamp(wanted, 1, copiesAllowed ? most : 1);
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
