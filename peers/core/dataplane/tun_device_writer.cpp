#include "tun_device_writer.h"

#include <system_error>

#include <sys/uio.h>

namespace kerravo::corepeer {

namespace {
// How long the thread waits for packets before it ends.
constexpr std::chrono::seconds idleEnd{2};
} // namespace

TunDeviceWriter::TunDeviceWriter(int deviceFd) : deviceFd_(deviceFd) {}

TunDeviceWriter::~TunDeviceWriter() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    given_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void TunDeviceWriter::send(const quint8 *head, int headLength, const quint8 *rest, int restLength) {
    iovec parts[2] = {{const_cast<quint8 *>(head), static_cast<size_t>(headLength)},
                      {const_cast<quint8 *>(rest), static_cast<size_t>(restLength)}};
    // A full queue drops the packet; TCP sends it again.
    (void)::writev(deviceFd_, parts, restLength > 0 ? 2 : 1);
}

bool TunDeviceWriter::write(const quint8 *head, int headLength, const quint8 *rest, int restLength,
                            void *token) {
    std::unique_lock lock(mutex_);
    if (handOff_ && !running_) {
        // Nothing waits when the thread is off. The one before has ended
        // (it said so under the lock): it is gone at once.
        if (thread_.joinable())
            thread_.join();
        try {
            thread_ = std::thread([this] { run(); });
            running_ = true;
        } catch (const std::system_error &) {
            // A thread the system will not give: written here, as without hand-over.
        }
    }
    // Nothing given before waits (and nothing is given meanwhile: the givers take turns).
    if (!running_ || (!handOff_ && queued_.packets.empty() && !writing_)) {
        lock.unlock();
        send(head, headLength, rest, restLength);
        return true;
    }
    const size_t at = queued_.bytes.size();
    queued_.bytes.insert(queued_.bytes.end(), head, head + headLength);
    queued_.packets.push_back({at, headLength, rest, restLength, token});
    lock.unlock();
    given_.notify_one();
    return false;
}

void TunDeviceWriter::written(std::vector<void *> &into) {
    const std::lock_guard lock(mutex_);
    into.insert(into.end(), done_.begin(), done_.end());
    done_.clear();
}

void TunDeviceWriter::drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queued_.packets.empty() && !writing_; });
}

void TunDeviceWriter::run() {
    Queue writing;
    std::vector<void *> tokens;
    std::unique_lock lock(mutex_);
    for (;;) {
        given_.wait_for(lock, idleEnd, [this] { return !queued_.packets.empty() || stopping_; });
        if (queued_.packets.empty()) {
            // Idle (or stopped): the next packet given starts another.
            running_ = false;
            return;
        }
        std::swap(writing, queued_);
        writing_ = true;
        lock.unlock();
        for (const Packet &p : writing.packets) {
            send(writing.bytes.data() + p.head, p.headLength, p.rest, p.restLength);
            if (p.token)
                tokens.push_back(p.token);
        }
        writing.packets.clear();
        writing.bytes.clear();
        lock.lock();
        done_.insert(done_.end(), tokens.begin(), tokens.end());
        tokens.clear();
        writing_ = false;
        if (queued_.packets.empty())
            idle_.notify_all();
    }
}

} // namespace kerravo::corepeer
