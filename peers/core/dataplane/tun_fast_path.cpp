#include "tun_fast_path.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <linux/bpf.h>
#include <linux/pkt_cls.h>
#include <netinet/in.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace kerravo::corepeer {

namespace {

// The sending side of a device, attached by a link (the kernel's headers
// here may predate it).
constexpr quint32 tcxEgress = 47;

// Both ways of every stream the system's TCP runs through the device.
constexpr quint32 tableSize = 2 * 65536;

// A way of a stream: addresses, then ports, as in the packet.
template <int addressBytes> struct Key {
    std::array<quint8, addressBytes> source, destination;
    quint16 sourcePort, port;
};
template <int addressBytes> struct Value {
    Key<addressBytes> to;
    quint32 ended; // the program saw a FIN or a reset on this way
    quint64 turnedAt;
    quint32 firstSequence; // the SYN's, as it lies in the packet
    quint32 unused;
};
static_assert(sizeof(Key<4>) == 12 && sizeof(Key<16>) == 36);
static_assert(sizeof(Value<4>) == 32 && offsetof(Value<4>, turnedAt) == 16 &&
              offsetof(Value<4>, firstSequence) == 24);
static_assert(sizeof(Value<16>) == 56 && offsetof(Value<16>, turnedAt) == 40 &&
              offsetof(Value<16>, firstSequence) == 48);

long bpf(int command, bpf_attr &attr) {
    return syscall(SYS_bpf, command, &attr, sizeof attr);
}

QString errnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A few instructions' worth of the kernel's instruction set, with labels
// for the jumps forward.
class Program {
public:
    enum Register : quint8 { r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10 };

    void put(quint8 code, quint8 dst, quint8 src, qint16 off, qint32 imm) {
        bpf_insn i{};
        i.code = code;
        i.dst_reg = dst;
        i.src_reg = src;
        i.off = off;
        i.imm = imm;
        code_.push_back(i);
    }
    void move(Register dst, Register src) { put(BPF_ALU64 | BPF_MOV | BPF_X, dst, src, 0, 0); }
    void move(Register dst, qint32 value) { put(BPF_ALU64 | BPF_MOV | BPF_K, dst, 0, 0, value); }
    void add(Register dst, qint32 value) { put(BPF_ALU64 | BPF_ADD | BPF_K, dst, 0, 0, value); }
    void bitAnd(Register dst, qint32 value) { put(BPF_ALU64 | BPF_AND | BPF_K, dst, 0, 0, value); }
    void shiftRight(Register dst, qint32 bits) { put(BPF_ALU64 | BPF_RSH | BPF_K, dst, 0, 0, bits); }
    void exclusiveOr(Register dst, Register src) { put(BPF_ALU64 | BPF_XOR | BPF_X, dst, src, 0, 0); }
    // On the low 32 bits (the high ones cleared).
    void multiply32(Register dst, quint32 value) {
        put(BPF_ALU | BPF_MUL | BPF_K, dst, 0, 0, static_cast<qint32>(value));
    }
    void shiftRight32(Register dst, qint32 bits) { put(BPF_ALU | BPF_RSH | BPF_K, dst, 0, 0, bits); }
    void modulo32(Register dst, qint32 value) { put(BPF_ALU | BPF_MOD | BPF_K, dst, 0, 0, value); }
    // The low 16 bits of `dst` in the network's order.
    void toNetwork16(Register dst) { put(BPF_ALU | BPF_END | BPF_TO_BE, dst, 0, 0, 16); }
    void load(quint8 size, Register dst, Register base, qint16 off) {
        put(BPF_LDX | size | BPF_MEM, dst, base, off, 0);
    }
    void store(quint8 size, Register base, qint16 off, Register src) {
        put(BPF_STX | size | BPF_MEM, base, src, off, 0);
    }
    void store(quint8 size, Register base, qint16 off, qint32 value) {
        put(BPF_ST | size | BPF_MEM, base, 0, off, value);
    }
    void loadMap(Register dst, int fd) {
        put(BPF_LD | BPF_DW | BPF_IMM, dst, BPF_PSEUDO_MAP_FD, 0, fd);
        put(0, 0, 0, 0, 0);
    }
    void call(qint32 function) { put(BPF_JMP | BPF_CALL, 0, 0, 0, function); }
    // A helper's argument: a register (plus an offset), a number or a table.
    struct Arg {
        Arg(qint32 number) : value(number) {}
        Arg(Register r, qint32 plus = 0) : isRegister(true), reg(r), value(plus) {}
        static Arg table(int fd) {
            Arg a(fd);
            a.isTable = true;
            return a;
        }
        bool isRegister = false, isTable = false;
        Register reg = r0;
        qint32 value = 0;
    };
    // Calls a helper with `args` in r1, r2, ... (r0: its result).
    void call(qint32 function, std::initializer_list<Arg> args) {
        auto to = r1;
        for (const Arg &a : args) {
            if (a.isTable) {
                loadMap(to, a.value);
            } else if (a.isRegister) {
                move(to, a.reg);
                if (a.value)
                    add(to, a.value);
            } else {
                move(to, a.value);
            }
            to = Register(to + 1);
        }
        call(function);
    }
    void exit() { put(BPF_JMP | BPF_EXIT, 0, 0, 0, 0); }
    // Jumps to `label` (placed later) when `dst op value` / `dst op src`.
    void jumpIf(quint8 op, Register dst, qint32 value, int label) {
        jumps_.push_back({code_.size(), label});
        put(BPF_JMP | op | BPF_K, dst, 0, 0, value);
    }
    void jumpIf(quint8 op, Register dst, Register src, int label) {
        jumps_.push_back({code_.size(), label});
        put(BPF_JMP | op | BPF_X, dst, src, 0, 0);
    }
    void jump(int label) {
        jumps_.push_back({code_.size(), label});
        put(BPF_JMP | BPF_JA, 0, 0, 0, 0);
    }
    void place(int label) {
        if (labels_.size() <= size_t(label))
            labels_.resize(size_t(label) + 1);
        labels_[size_t(label)] = code_.size();
    }
    std::vector<bpf_insn> finished() {
        for (const auto &[at, label] : jumps_)
            code_[at].off = static_cast<qint16>(labels_[size_t(label)] - at - 1);
        return code_;
    }

private:
    std::vector<bpf_insn> code_;
    std::vector<std::pair<size_t, int>> jumps_;
    std::vector<size_t> labels_;
};

// The jumps' targets in what the kernel runs; steps place labels of their
// own at multiples of a family's (`ends * 100`, `again * 100 + n`).
enum Label { pass, drop, v6, found4, found6, again4, again6, ends4, ends6, opens4, opens6 };

// The part of the program for one family: its addresses at `addressAt`, the
// TCP header at `tcpAt` (the verifier takes offsets into the stack and the
// table that are the same on every path to an instruction).
class FamilyTurn {
public:
    using R = Program::Register;
    using Tuple = TunFastPath::Tuple;

    struct Family {
        qint16 addressAt, addressBytes, tcpAt;
        int map;
        const Tuple &listener;
        int otherMap;
        const Tuple &other;
        int found, again, ends, opens;
    };

    FamilyTurn(Program &program, const Family &family)
        : p(program), f(family), sum(static_cast<qint16>(f.tcpAt + 16)),
          addresses(static_cast<qint16>(2 * f.addressBytes)), ports(static_cast<qint16>(key + addresses)),
          otherBytes(f.other.v6 ? 16 : 4) {}

    void write() {
        lookUpWay();
        if (f.listener.sourcePort == 0) {
            p.jumpIf(BPF_JEQ, R::r0, 0, pass);
        } else {
            p.jumpIf(BPF_JEQ, R::r0, 0, f.opens);
            forgetEndedWay();
            p.place(f.opens);
            openStream();
            p.place(f.found);
        }
        markWay();
        rewrite();
        sendOn();
    }

private:
    // On the stack: the packet's way (addresses, then ports), and for a
    // stream opened here what it becomes, the listener's way and what that
    // becomes; the packet's TCP flags.
    static constexpr qint16 key = -40, keyTo = -96, back = -136, backTo = -192, otherBack = -232,
                            flagsAt = -240;

    // The packet's way onto the stack, and the table's entry for it in r0.
    void lookUpWay() {
        for (qint16 at = 0; at < addresses; at += 4) {
            p.load(BPF_W, R::r2, R::r7, static_cast<qint16>(f.addressAt + at));
            p.store(BPF_W, R::r10, static_cast<qint16>(key + at), R::r2);
        }
        p.load(BPF_W, R::r2, R::r7, f.tcpAt);
        p.store(BPF_W, R::r10, ports, R::r2);
        p.call(BPF_FUNC_map_lookup_elem, {Program::Arg::table(f.map), {R::r10, key}});
    }

    // A SYN on a way that has seen its stream's end is a new stream of the
    // same addresses and ports (the application's side of the old one is
    // gone): the old way goes, and the SYN opens the new.
    void forgetEndedWay() {
        p.load(BPF_B, R::r2, R::r7, static_cast<qint16>(f.tcpAt + 13));
        p.bitAnd(R::r2, 0x17);
        p.jumpIf(BPF_JNE, R::r2, 0x02, f.found);
        p.load(BPF_W, R::r2, R::r0, static_cast<qint16>(addresses + 4));
        p.jumpIf(BPF_JEQ, R::r2, 0, f.found);
        p.call(BPF_FUNC_map_delete_elem, {Program::Arg::table(f.map), {R::r10, key}});
    }

    // A SYN (without ACK) the table does not know opens a stream here, on a
    // port its addresses, ports and first sequence number fold to, where that
    // port is free: the readers choose another for it otherwise (and take
    // whatever else the table does not know). Ends with the way's entry in r0.
    void openStream() {
        p.load(BPF_B, R::r2, R::r7, static_cast<qint16>(f.tcpAt + 13));
        p.bitAnd(R::r2, 0x17);
        p.jumpIf(BPF_JNE, R::r2, 0x02, pass);
        foldPort();
        storeWays();
        claimPort();
        p.place(f.again);
        p.call(BPF_FUNC_map_lookup_elem, {Program::Arg::table(f.map), {R::r10, key}});
        p.jumpIf(BPF_JEQ, R::r0, 0, pass);
    }

    // With its first sequence number: a stream of the same addresses and
    // ports soon after (its port still held) gets another port. Into r9.
    void foldPort() {
        p.load(BPF_W, R::r3, R::r7, static_cast<qint16>(f.tcpAt + 4));
        for (qint16 at = 0; at < addresses + 4; at += 4) {
            p.load(BPF_W, R::r2, R::r10, static_cast<qint16>(key + at));
            p.exclusiveOr(R::r3, R::r2);
        }
        p.multiply32(R::r3, 0x9e3779b1);
        p.shiftRight32(R::r3, 16);
        p.modulo32(R::r3, 65536 - TunFastPath::firstPort);
        p.move(R::r9, R::r3);
    }

    // The ways the new stream adds, on the stack but for the port.
    void storeWays() {
        // The application's way becomes the listener's, from the port.
        storeAddress(keyTo, f.listener.destination);
        storeAddress(static_cast<qint16>(keyTo + f.addressBytes), f.listener.source);
        p.store(BPF_H, R::r10, static_cast<qint16>(keyTo + addresses + 2), qint32(f.listener.sourcePort));
        storeTail(keyTo);
        // The listener's way back (to the port) becomes the application's, swapped.
        storeAddress(back, f.listener.source);
        storeAddress(static_cast<qint16>(back + f.addressBytes), f.listener.destination);
        p.store(BPF_H, R::r10, static_cast<qint16>(back + addresses), qint32(f.listener.sourcePort));
        for (qint16 at = 0; at < f.addressBytes; at += 4) {
            p.load(BPF_W, R::r2, R::r10, static_cast<qint16>(key + f.addressBytes + at));
            p.store(BPF_W, R::r10, static_cast<qint16>(backTo + at), R::r2);
            p.load(BPF_W, R::r2, R::r10, static_cast<qint16>(key + at));
            p.store(BPF_W, R::r10, static_cast<qint16>(backTo + f.addressBytes + at), R::r2);
        }
        p.load(BPF_H, R::r2, R::r10, static_cast<qint16>(ports + 2));
        p.store(BPF_H, R::r10, static_cast<qint16>(backTo + addresses), R::r2);
        p.load(BPF_H, R::r2, R::r10, ports);
        p.store(BPF_H, R::r10, static_cast<qint16>(backTo + addresses + 2), R::r2);
        storeTail(backTo);
        // The port is one port for both families (the readers' table has
        // one), so the other family's listener must not hold it.
        if (f.other.sourcePort != 0) {
            storeAddress(otherBack, f.other.source, otherBytes);
            storeAddress(static_cast<qint16>(otherBack + otherBytes), f.other.destination, otherBytes);
            p.store(BPF_H, R::r10, static_cast<qint16>(otherBack + 2 * otherBytes),
                    qint32(f.other.sourcePort));
        }
    }

    void storeAddress(qint16 at, const std::array<quint8, 16> &bytes, qint16 size = 0) {
        for (qint16 i = 0; i < (size ? size : f.addressBytes); i += 4) {
            qint32 w = 0;
            std::memcpy(&w, bytes.data() + i, 4);
            p.store(BPF_W, R::r10, static_cast<qint16>(at + i), w);
        }
    }

    void storeTail(qint16 at) { // not ended, not turned yet, the SYN's number
        p.store(BPF_W, R::r10, static_cast<qint16>(at + addresses + 4), 0);
        p.store(BPF_DW, R::r10, static_cast<qint16>(at + addresses + 8), 0);
        p.load(BPF_W, R::r2, R::r7, static_cast<qint16>(f.tcpAt + 4));
        p.store(BPF_W, R::r10, static_cast<qint16>(at + addresses + 16), R::r2);
        p.store(BPF_W, R::r10, static_cast<qint16>(at + addresses + 20), 0);
    }

    // The port folded to and the next few after it, while held; on to
    // `again` once the ways are in the table.
    void claimPort() {
        constexpr int attempts = 8;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            // Labels of their own: the next attempt's, and past the wrap.
            const int next = f.again * 100 + attempt + 1, wrapped = f.again * 100 + 50 + attempt;
            const bool last = attempt + 1 == attempts;
            p.move(R::r3, R::r9);
            if (attempt > 0) {
                p.add(R::r3, attempt);
                p.jumpIf(BPF_JLT, R::r3, 65536 - TunFastPath::firstPort, wrapped);
                p.add(R::r3, -(65536 - TunFastPath::firstPort));
                p.place(wrapped);
            }
            p.add(R::r3, TunFastPath::firstPort);
            p.toNetwork16(R::r3);
            p.store(BPF_H, R::r10, static_cast<qint16>(keyTo + addresses), R::r3);
            p.store(BPF_H, R::r10, static_cast<qint16>(back + addresses + 2), R::r3);
            if (f.other.sourcePort != 0) {
                p.store(BPF_H, R::r10, static_cast<qint16>(otherBack + 2 * otherBytes + 2), R::r3);
                p.call(BPF_FUNC_map_lookup_elem, {Program::Arg::table(f.otherMap), {R::r10, otherBack}});
                p.jumpIf(BPF_JNE, R::r0, 0, last ? pass : next);
            }
            // The port is taken by its listener's way; a way of the
            // application's already there (another processor's) leaves it.
            p.call(BPF_FUNC_map_update_elem,
                   {Program::Arg::table(f.map), {R::r10, back}, {R::r10, backTo}, BPF_NOEXIST});
            p.jumpIf(BPF_JNE, R::r0, 0, last ? pass : next);
            p.call(BPF_FUNC_map_update_elem,
                   {Program::Arg::table(f.map), {R::r10, key}, {R::r10, keyTo}, BPF_NOEXIST});
            p.jumpIf(BPF_JEQ, R::r0, 0, f.again);
            p.call(BPF_FUNC_map_delete_elem, {Program::Arg::table(f.map), {R::r10, back}});
            p.jump(pass);
            if (!last)
                p.place(next);
        }
    }

    // The way's entry (from r0 into r9) has seen its stream end (in the four
    // bytes after the key), and when it last turned a packet.
    void markWay() {
        const int marked = f.ends * 100;
        p.move(R::r9, R::r0);
        p.load(BPF_B, R::r2, R::r7, static_cast<qint16>(f.tcpAt + 13));
        p.store(BPF_W, R::r10, flagsAt, R::r2);
        p.bitAnd(R::r2, 0x05);
        p.jumpIf(BPF_JEQ, R::r2, 0, marked);
        p.store(BPF_W, R::r9, static_cast<qint16>(addresses + 4), 1);
        p.place(marked);
        // When: after the new key and its mark.
        p.call(BPF_FUNC_ktime_get_ns);
        p.store(BPF_DW, R::r9, static_cast<qint16>(addresses + 8), R::r0);
    }

    // The checksums first: the addresses' change (in the IPv4 header's sum
    // and the TCP pseudo-header's), then the ports' (the TCP sum's alone;
    // left to the system while the sum is only partial). Then the new
    // addresses and ports.
    void rewrite() {
        p.call(BPF_FUNC_csum_diff, {{R::r10, key}, addresses, R::r9, addresses, 0});
        p.move(R::r8, R::r0);
        if (f.addressBytes == 4) {
            p.call(BPF_FUNC_l3_csum_replace, {R::r6, 10, 0, R::r8, 0});
            p.jumpIf(BPF_JNE, R::r0, 0, drop);
        }
        p.call(BPF_FUNC_l4_csum_replace, {R::r6, sum, 0, R::r8, BPF_F_PSEUDO_HDR});
        p.jumpIf(BPF_JNE, R::r0, 0, drop);
        p.call(BPF_FUNC_csum_diff, {{R::r10, ports}, 4, {R::r9, addresses}, 4, 0});
        p.call(BPF_FUNC_l4_csum_replace, {R::r6, sum, 0, R::r0, 0});
        p.jumpIf(BPF_JNE, R::r0, 0, drop);
        p.call(BPF_FUNC_skb_store_bytes, {R::r6, f.addressAt, R::r9, addresses, 0});
        p.jumpIf(BPF_JNE, R::r0, 0, drop);
        p.call(BPF_FUNC_skb_store_bytes, {R::r6, f.tcpAt, {R::r9, addresses}, 4, 0});
        p.jumpIf(BPF_JNE, R::r0, 0, drop);
    }

    // Back into the system, as if the device had received it.
    void sendOn() {
        p.load(BPF_W, R::r2, R::r10, flagsAt);
        p.bitAnd(R::r2, 0x05);
        p.jumpIf(BPF_JNE, R::r2, 0, f.ends);
        p.load(BPF_W, R::r1, R::r6, offsetof(__sk_buff, ifindex));
        p.move(R::r2, BPF_F_INGRESS);
        p.call(BPF_FUNC_redirect);
        p.exit();
        // A FIN or a reset goes back into the system the same way, and on to
        // the readers as turned, which close the stream.
        p.place(f.ends);
        p.load(BPF_W, R::r2, R::r6, offsetof(__sk_buff, ifindex));
        p.call(BPF_FUNC_clone_redirect, {R::r6, R::r2, BPF_F_INGRESS});
        p.jumpIf(BPF_JNE, R::r0, 0, drop);
        p.jump(pass);
    }

    Program &p;
    const Family f;
    const qint16 sum, addresses, ports, otherBytes;
};

// What the kernel runs on every packet the device is to send (r1: the packet).
std::vector<bpf_insn> turning(int map4, int map6, const TunFastPath::Tuple &listener4,
                              const TunFastPath::Tuple &listener6) {
    using R = Program::Register;
    Program p;
    p.move(R::r6, R::r1);
    p.load(BPF_W, R::r7, R::r6, offsetof(__sk_buff, data));
    p.load(BPF_W, R::r8, R::r6, offsetof(__sk_buff, data_end));
    // An IP header and a TCP one: the device carries no link header.
    p.move(R::r2, R::r7);
    p.add(R::r2, 40);
    p.jumpIf(BPF_JGT, R::r2, R::r8, pass);
    p.load(BPF_B, R::r2, R::r7, 0);
    p.jumpIf(BPF_JNE, R::r2, 0x45, v6); // IPv4 without options, or else
    p.load(BPF_B, R::r2, R::r7, 9);
    p.jumpIf(BPF_JNE, R::r2, IPPROTO_TCP, pass);
    // Fragments (the offset and "more fragments", loaded as the bytes lie).
    p.load(BPF_H, R::r2, R::r7, 6);
    p.bitAnd(R::r2, 0xff3f);
    p.jumpIf(BPF_JNE, R::r2, 0, pass);
    FamilyTurn(p, {12, 4, 20, map4, listener4, map6, listener6, found4, again4, ends4, opens4}).write();
    // IPv6 with TCP right after its header.
    p.place(v6);
    p.shiftRight(R::r2, 4);
    p.jumpIf(BPF_JNE, R::r2, 6, pass);
    p.move(R::r2, R::r7);
    p.add(R::r2, 60);
    p.jumpIf(BPF_JGT, R::r2, R::r8, pass);
    p.load(BPF_B, R::r2, R::r7, 6);
    p.jumpIf(BPF_JNE, R::r2, IPPROTO_TCP, pass);
    FamilyTurn(p, {8, 16, 40, map6, listener6, map4, listener4, found6, again6, ends6, opens6}).write();
    // Half rewritten: TCP sends it again, to the readers if it must.
    p.place(drop);
    p.move(R::r0, TC_ACT_SHOT);
    p.exit();
    p.place(pass);
    p.move(R::r0, TC_ACT_OK);
    p.exit();
    return p.finished();
}

template <int addressBytes> Key<addressBytes> keyOf(const TunFastPath::Tuple &t) {
    Key<addressBytes> key{};
    std::memcpy(key.source.data(), t.source.data(), addressBytes);
    std::memcpy(key.destination.data(), t.destination.data(), addressBytes);
    key.sourcePort = t.sourcePort;
    key.port = t.port;
    return key;
}

} // namespace

std::unique_ptr<TunFastPath> TunFastPath::open(int deviceIndex, const Tuple &listener4,
                                               const Tuple &listener6, QString &why) {
    int map[2] = {-1, -1};
    const auto closeAll = [&](std::initializer_list<int> more) {
        for (const int fd : map)
            ::close(fd);
        for (const int fd : more)
            ::close(fd);
    };
    for (const bool v6 : {false, true}) {
        bpf_attr attr{};
        attr.map_type = BPF_MAP_TYPE_HASH;
        attr.key_size = v6 ? sizeof(Key<16>) : sizeof(Key<4>);
        attr.value_size = v6 ? sizeof(Value<16>) : sizeof(Value<4>);
        attr.max_entries = tableSize;
        attr.map_flags = BPF_F_NO_PREALLOC;
        map[v6] = static_cast<int>(bpf(BPF_MAP_CREATE, attr));
        if (map[v6] < 0) {
            why = QStringLiteral("no table: %1").arg(errnoText());
            closeAll({});
            return nullptr;
        }
    }
    const std::vector<bpf_insn> code = turning(map[0], map[1], listener4, listener6);
    static const char license[] = "GPL";
    bpf_attr attr{};
    attr.prog_type = BPF_PROG_TYPE_SCHED_CLS;
    attr.insns = reinterpret_cast<quint64>(code.data());
    attr.insn_cnt = static_cast<quint32>(code.size());
    attr.license = reinterpret_cast<quint64>(license);
    std::vector<char> log(65536);
    attr.log_buf = reinterpret_cast<quint64>(log.data());
    attr.log_size = static_cast<quint32>(log.size());
    attr.log_level = 1;
    const int program = static_cast<int>(bpf(BPF_PROG_LOAD, attr));
    if (program < 0) {
        why = QStringLiteral("the program is refused: %1").arg(errnoText());
        if (log[0])
            why += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(log.data()).trimmed().right(600));
        closeAll({});
        return nullptr;
    }
    attr = {};
    attr.link_create.prog_fd = static_cast<quint32>(program);
    attr.link_create.target_ifindex = static_cast<quint32>(deviceIndex);
    attr.link_create.attach_type = static_cast<bpf_attach_type>(tcxEgress);
    const int link = static_cast<int>(bpf(BPF_LINK_CREATE, attr));
    if (link < 0) {
        why = QStringLiteral("the program cannot be attached to the device: %1").arg(errnoText());
        closeAll({program});
        return nullptr;
    }
    return std::unique_ptr<TunFastPath>(new TunFastPath(map[0], map[1], program, link));
}

TunFastPath::~TunFastPath() {
    for (const int fd : {link_, program_, map4_, map6_})
        ::close(fd);
}

namespace {
template <int addressBytes>
long mapCall(int command, int map, const TunFastPath::Tuple &from, const TunFastPath::Tuple *to,
             quint64 *turnedAt, TunFastPath::Tuple *found = nullptr, quint64 flags = BPF_ANY) {
    const Key<addressBytes> key = keyOf<addressBytes>(from);
    Value<addressBytes> value{};
    if (to) {
        value.to = keyOf<addressBytes>(*to);
        value.firstSequence = to->firstSequence;
    }
    bpf_attr attr{};
    attr.map_fd = static_cast<quint32>(map);
    attr.key = reinterpret_cast<quint64>(&key);
    if (command != BPF_MAP_DELETE_ELEM)
        attr.value = reinterpret_cast<quint64>(&value);
    attr.flags = command == BPF_MAP_UPDATE_ELEM ? flags : 0;
    const long result = bpf(command, attr);
    if (turnedAt)
        *turnedAt = result == 0 ? value.turnedAt : 0;
    if (found && result == 0) {
        found->v6 = addressBytes == 16;
        std::memcpy(found->source.data(), value.to.source.data(), addressBytes);
        std::memcpy(found->destination.data(), value.to.destination.data(), addressBytes);
        found->sourcePort = value.to.sourcePort;
        found->port = value.to.port;
        found->firstSequence = value.firstSequence;
    }
    return result;
}
template <int addressBytes>
void removeWayIfFrom(int map, const TunFastPath::Tuple &from, quint16 sourcePort) {
    const Key<addressBytes> key = keyOf<addressBytes>(from);
    Value<addressBytes> value{};
    bpf_attr attr{};
    attr.map_fd = static_cast<quint32>(map);
    attr.key = reinterpret_cast<quint64>(&key);
    attr.value = reinterpret_cast<quint64>(&value);
    // Taken out and looked at in one step, and put back when it is another
    // stream's (unless the program entered a newer one meanwhile).
    if (bpf(BPF_MAP_LOOKUP_AND_DELETE_ELEM, attr) != 0 || value.to.sourcePort == sourcePort)
        return;
    attr.flags = BPF_NOEXIST;
    (void)bpf(BPF_MAP_UPDATE_ELEM, attr);
}
long mapCall(int command, int map4, int map6, const TunFastPath::Tuple &from,
             const TunFastPath::Tuple *to = nullptr, quint64 *turnedAt = nullptr,
             TunFastPath::Tuple *found = nullptr, quint64 flags = BPF_ANY) {
    return from.v6 ? mapCall<16>(command, map6, from, to, turnedAt, found, flags)
                   : mapCall<4>(command, map4, from, to, turnedAt, found, flags);
}
} // namespace

TunFastPath::Added TunFastPath::add(const Tuple &from, const Tuple &to, bool onlyNew) {
    if (mapCall(BPF_MAP_UPDATE_ELEM, map4_, map6_, from, &to, nullptr, nullptr,
                onlyNew ? BPF_NOEXIST : BPF_ANY) == 0)
        return Added::yes;
    return errno == EEXIST ? Added::there : Added::failed;
}

void TunFastPath::remove(const Tuple &from) {
    (void)mapCall(BPF_MAP_DELETE_ELEM, map4_, map6_, from);
}

void TunFastPath::removeIfFrom(const Tuple &from, quint16 sourcePort) {
    if (from.v6)
        removeWayIfFrom<16>(map6_, from, sourcePort);
    else
        removeWayIfFrom<4>(map4_, from, sourcePort);
}

std::optional<TunFastPath::Tuple> TunFastPath::turnedTo(const Tuple &from, qint64 *turnedAt) const {
    Tuple to;
    quint64 at = 0;
    if (mapCall(BPF_MAP_LOOKUP_ELEM, map4_, map6_, from, nullptr, &at, &to) != 0)
        return std::nullopt;
    if (turnedAt)
        *turnedAt = static_cast<qint64>(at);
    return to;
}

std::optional<qint64> TunFastPath::lastTurned(const Tuple &from) const {
    qint64 at = 0;
    if (!turnedTo(from, &at) || at == 0)
        return std::nullopt;
    return at;
}

} // namespace kerravo::corepeer
