// What a user leaves in a folder as "libcrypto.so.3", the name of a library
// the helper links: when a program started in that folder loads it, it
// writes "planted.mark" there (its user and the rights it runs with) and ends
// the program before its main.

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

extern "C" void kerravoPlanted() {}

namespace {

__attribute__((constructor)) void planted() {
    char status[8192] = {};
    const int in = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    const ssize_t size = in >= 0 ? ::read(in, status, sizeof status - 1) : -1;
    if (in >= 0)
        ::close(in);
    char line[128] = "CapEff: unknown";
    if (size > 0)
        if (const char *at = std::strstr(status, "CapEff:")) {
            std::size_t n = 0;
            while (at[n] && at[n] != '\n' && n + 1 < sizeof line)
                ++n;
            std::memcpy(line, at, n);
            line[n] = '\0';
        }
    char mark[192];
    const int length = std::snprintf(mark, sizeof mark, "uid %u %s\n", ::getuid(), line);
    const int out = ::open("planted.mark", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out >= 0 && length > 0) {
        (void)!::write(out, mark, static_cast<std::size_t>(length));
        ::close(out);
    }
    ::_exit(42);
}

} // namespace
