#include "lwip_stacks.h"

#include <QFile>

#include <array>
#include <dlfcn.h>
#include <fcntl.h>
#include <future>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

namespace kerravo::corepeer {

namespace {

constexpr int most = 8;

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

// The library's file loaded once more, from a sealed copy in memory (the
// loader takes a file it has loaded already only once).
std::unique_ptr<LwipStack> copy(int index) {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&::tcp_write), &info) || !info.dli_fname)
        return nullptr;
    QFile file(QString::fromLocal8Bit(info.dli_fname));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = file.readAll();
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
    while (s.loaded < wanted && !s.failed) {
        if (auto more = copy(s.loaded))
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
