#!/usr/bin/python3
"""The same questions to the core's DNS listener and to two reference
resolvers (unbound and dnsmasq, each forwarding to the same upstream),
compared record by record with dnspython and dig as the clients.

Usage: dns_differential.py CORE_PORT UNBOUND_PORT DNSMASQ_PORT
Prints one line per difference and exits 1 when there is any."""

import socket
import subprocess
import sys

import dns.flags
import dns.message
import dns.opcode
import dns.query
import dns.rcode
import dns.rdatatype

HOST = "127.0.0.1"
TIMEOUT = 6
core_port, unbound_port, dnsmasq_port = (int(p) for p in sys.argv[1:4])
REFERENCES = {"unbound": unbound_port, "dnsmasq": dnsmasq_port}
problems = []


def say(text):
    problems.append(text)
    print("DIFF " + text)


def ask(port, name, rdtype, tcp=False, edns=True, payload=1232):
    q = dns.message.make_query(name, rdtype, use_edns=0 if edns else False, payload=payload)
    if tcp:
        return dns.query.tcp(q, HOST, port=port, timeout=TIMEOUT)
    return dns.query.udp(q, HOST, port=port, timeout=TIMEOUT, ignore_trailing=False)


def rrsets(message):
    """The answer section as (owner, type) in order, each with its data."""
    return [(str(r.name).lower(), dns.rdatatype.to_text(r.rdtype), sorted(x.to_text() for x in r))
            for r in message.answer]


def chain_order(message):
    return [(owner, rdtype) for owner, rdtype, _ in rrsets(message)]


def size_of(message):
    return len(message.to_wire())


def compare(what, core, reference, ref_name, check_order=True):
    if core.rcode() != reference.rcode():
        say("%s: rcode %s, %s gives %s" % (what, dns.rcode.to_text(core.rcode()), ref_name,
                                           dns.rcode.to_text(reference.rcode())))
    core_tc = bool(core.flags & dns.flags.TC)
    ref_tc = bool(reference.flags & dns.flags.TC)
    if core_tc != ref_tc:
        say("%s: TC %s, %s gives %s" % (what, core_tc, ref_name, ref_tc))
    mine, theirs = rrsets(core), rrsets(reference)
    if sorted(mine) != sorted(theirs):
        say("%s: answer %s, %s gives %s" % (what, mine, ref_name, theirs))
    elif check_order and chain_order(core) != chain_order(reference):
        say("%s: order %s, %s gives %s" % (what, chain_order(core), ref_name, chain_order(reference)))
    for r in core.answer:
        if r.ttl <= 0 or r.ttl > 3600:
            say("%s: TTL %d of %s" % (what, r.ttl, r.name))


def case(name, rdtype, tcp=False, edns=True, payload=1232, check_order=True):
    what = "%s %s %s %s" % (name, rdtype, "tcp" if tcp else "udp",
                            ("edns %d" % payload) if edns else "no edns")
    try:
        core = ask(core_port, name, rdtype, tcp, edns, payload)
    except Exception as e:  # noqa: BLE001 - any failure is a difference
        say("%s: the core gave no answer (%s)" % (what, e))
        return None
    # OPT is echoed exactly when the query had one.
    if (core.edns >= 0) != edns:
        say("%s: OPT %s in the answer" % (what, "present" if core.edns >= 0 else "missing"))
    limit = 65535 if tcp else (min(payload, 1232) if edns else 512)
    if size_of(core) > limit:
        say("%s: %d bytes over the limit %d" % (what, size_of(core), limit))
    for ref_name, port in REFERENCES.items():
        try:
            reference = ask(port, name, rdtype, tcp, edns, payload)
        except Exception as e:  # noqa: BLE001
            say("%s: %s gave no answer (%s)" % (what, ref_name, e))
            continue
        compare(what, core, reference, ref_name, check_order)
    return core


def raw_exchange(port, wire):
    """A datagram as it is; the answer's bytes or None."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(2)
    try:
        s.sendto(wire, (HOST, port))
        return s.recv(65535)
    except socket.timeout:
        return None
    finally:
        s.close()


def rcode_of(answer):
    return None if answer is None or len(answer) < 4 else answer[3] & 0x0F


# Records as the upstream holds them, over UDP and TCP, with and without EDNS.
for tcp in (False, True):
    for edns in (True, False):
        case("a.lab.", "A", tcp, edns)
        case("a.lab.", "AAAA", tcp, edns)
        case("c1.lab.", "A", tcp, edns)          # a CNAME chain: c1 -> c2 -> a
        case("c1.lab.", "AAAA", tcp, edns)
        case("mx.lab.", "MX", tcp, edns)
        case("small.lab.", "TXT", tcp, edns)
        case("_sip._tcp.lab.", "SRV", tcp, edns)
        case("1.0.0.10.in-addr.arpa.", "PTR", tcp, edns)
        case("many.lab.", "A", tcp, edns, check_order=False)  # 20 addresses
        case("nope.lab.", "A", tcp, edns)        # NXDOMAIN
        case("x.fail.lab.", "A", tcp, edns)      # SERVFAIL
        case("A.LaB.", "A", tcp, edns)           # letter case as asked
# Answers bigger than a datagram: TC over UDP (512 without EDNS, the EDNS size
# with it), the whole answer over TCP.
case("big.lab.", "TXT", edns=False)
case("big.lab.", "TXT", edns=True, payload=1232)
case("big.lab.", "TXT", edns=True, payload=600)
case("big.lab.", "TXT", tcp=True, edns=False)
case("huge.lab.", "TXT", edns=True, payload=4096)
huge = case("huge.lab.", "TXT", tcp=True)
if huge is not None and size_of(huge) < 4096:
    say("huge.lab TXT over TCP: only %d bytes" % size_of(huge))

# ANY is answered minimally (RFC 8482): one small record, never everything.
for edns in (True, False):
    core = ask(core_port, "a.lab.", "ANY", edns=edns)
    if core.rcode() != dns.rcode.NOERROR or len(core.answer) != 1 or size_of(core) > 512:
        say("ANY a.lab: %s %d rrsets %d bytes" % (dns.rcode.to_text(core.rcode()), len(core.answer),
                                                  size_of(core)))

# Two questions in one message: FORMERR as unbound says, never silence.
two = dns.message.make_query("a.lab.", "A")
two.question.append(dns.message.make_query("small.lab.", "TXT").question[0])
wire = two.to_wire()
core_rcode = rcode_of(raw_exchange(core_port, wire))
unbound_rcode = rcode_of(raw_exchange(unbound_port, wire))
if core_rcode != dns.rcode.FORMERR or core_rcode != unbound_rcode:
    say("two questions: the core %s, unbound %s" % (core_rcode, unbound_rcode))

# Cut and broken packets: FORMERR or nothing, as the references; the listener
# answers the next question all the same.
good = dns.message.make_query("a.lab.", "A").to_wire()
broken = {
    "the header only": good[:12],
    "the name cut": good[:16],
    "the type cut": good[:-3],
    "a pointer to itself": good[:12] + b"\xc0\x0c\x00\x01\x00\x01",
    "a question count of 0": good[:4] + b"\x00\x00" + good[6:12],
}
for what, packet in broken.items():
    got = rcode_of(raw_exchange(core_port, packet))
    if got not in (None, dns.rcode.FORMERR):
        say("%s: the core answered rcode %s" % (what, got))
    for ref_name, port in REFERENCES.items():
        ref = rcode_of(raw_exchange(port, packet))
        if ref not in (None, dns.rcode.FORMERR, dns.rcode.REFUSED, dns.rcode.SERVFAIL):
            say("%s: %s answered rcode %s (the reference is not what this test expects)" % (what, ref_name, ref))
after = ask(core_port, "a.lab.", "A")
if [x.to_text() for r in after.answer for x in r] != ["10.0.0.1"]:
    say("after the broken packets: %s" % after.answer)

# dig: without EDNS the big answer comes truncated and dig asks again over TCP.
for port, who in ((core_port, "core"), (unbound_port, "unbound")):
    out = subprocess.run(["dig", "@" + HOST, "-p", str(port), "+noedns", "+tries=1", "+time=5", "big.lab", "TXT"],
                         capture_output=True, text=True, timeout=30).stdout
    if "Truncated, retrying in TCP mode" not in out or "status: NOERROR" not in out or "ANSWER: 1" not in out:
        say("dig +noedns big.lab TXT against the %s:\n%s" % (who, out))

print("%d differences" % len(problems))
sys.exit(1 if problems else 0)
