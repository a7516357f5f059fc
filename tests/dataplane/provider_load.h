#pragma once

// Rule providers of large documents loaded at once by the real core, served
// from a loopback server: how far the core's resident memory rose. The test
// that bounds it and the benchmark that reports it share this.

#include <QByteArray>
#include <QString>

namespace kerravo::test {

// A rule provider document of about `bytes`, of the behaviour "domain" ("+."
// names), "classical" ("DOMAIN-SUFFIX" lines) or "ipcidr", in YAML or, with
// `text`, one entry a line. With `spoiled` its last entry is bad, so that the
// whole document is read and then refused.
QByteArray ruleDocument(qint64 bytes, const QString &behavior, bool text, bool spoiled);

struct ProviderLoad {
    bool finished = false; // every provider said it was loaded or refused
    int loaded = 0, refused = 0;
    qint64 beforeKib = 0; // the core's resident memory once started, before the providers
    qint64 peakKib = 0;   // its largest, once they were all in (VmHWM)
    qint64 afterKib = 0;  // its resident memory then
};

// Starts the core at `corePath`, gives it `count` http rule providers each
// serving `document`, and waits (up to `limitMs`) until each was loaded or
// refused.
ProviderLoad loadRuleProviders(const QString &corePath, int count, const QByteArray &document,
                               const QString &behavior, bool text, int limitMs);

} // namespace kerravo::test
