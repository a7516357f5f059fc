#pragma once

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kerravo::corepeer {

// Writes the packets a stack makes into the device on a thread of its own,
// in the order they were given: the stack's thread reads a stream's next
// bytes while the last ones are written. (For a lone download the device's
// write, with its copy, its pages and the receiver's work it runs, took
// half of that thread's time, the read from the relay the other half.)
//
// That pays only while one stream sets the thread's pace: with several,
// the processors are busy with them all and the hand-over's wake-ups are
// work on top (a hundred downloads over the stacks went slower with it than
// without; bench/tun/NOTES.md). Without hand-over a packet is written by its
// giver, once nothing given before waits.
//
// The thread runs while there is work for it: it ends after a while idle,
// and the next packet handed off starts it again.
//
// A packet's head is copied when it is given; the bytes past it are read
// where they lie when the packet is written: a packet the thread takes
// (write() says so) leaves them in the giver's keeping until written()
// hands back its token.
class TunDeviceWriter {
public:
    explicit TunDeviceWriter(int deviceFd);
    // Writes what is queued first.
    ~TunDeviceWriter();
    TunDeviceWriter(const TunDeviceWriter &) = delete;
    TunDeviceWriter &operator=(const TunDeviceWriter &) = delete;

    // Whether the packets given from now on go to the thread (by the giver's
    // side only, as write()).
    void handOff(bool on) { handOff_ = on; }
    // False when the thread takes the packet, true when it was written at once.
    bool write(const quint8 *head, int headLength, const quint8 *rest = nullptr, int restLength = 0,
               void *token = nullptr);
    // Adds the tokens of the packets written since the last call to `into`.
    void written(std::vector<void *> &into);
    // Returns once everything given so far is written.
    void drain();

private:
    struct Packet {
        size_t head = 0; // where its head lies in the queue's bytes
        int headLength = 0;
        const quint8 *rest = nullptr;
        int restLength = 0;
        void *token = nullptr;
    };
    struct Queue {
        std::vector<Packet> packets;
        std::vector<quint8> bytes;
    };
    void run();
    void send(const quint8 *head, int headLength, const quint8 *rest, int restLength);

    int deviceFd_;
    std::mutex mutex_;
    std::condition_variable given_, idle_;
    Queue queued_;             // given, not yet taken by the thread
    std::vector<void *> done_; // tokens of the packets written
    bool writing_ = false, stopping_ = false;
    bool running_ = false; // the thread is on (it may be ending)
    bool handOff_ = true;
    std::thread thread_;
};

} // namespace kerravo::corepeer
