#pragma once

// The core's connections (the connections list and the request events).

#include "models/record_base.h"

namespace kerravo {

// Addresses, process and rule details of one connection; ports are texts.
struct Metadata {
    qint64 uid = 0;
    QString network;
    QString sourceIP;
    QString sourcePort;
    QString destinationIP;
    QString destinationPort;
    QString host;
    std::optional<DnsMode> dnsMode;
    QString process;
    QString processPath;
    QString remoteDestination;
    QStringList sourceGeoIP;
    QStringList destinationGeoIP;
    QString destinationIPASN;
    QString sourceIPASN;
    QString specialRules;
    QString specialProxy;

    KERRAVO_JSON_RECORD(Metadata);
    KERRAVO_SIMDJSON_READER(Metadata);
};

struct TrackerInfo {
    QString id;
    qint64 upload = 0;
    qint64 download = 0;
    DateTime start;
    Metadata metadata;
    QStringList chains;
    QString rule;
    QString rulePayload;
    std::optional<qint64> downloadSpeed;
    std::optional<qint64> uploadSpeed;

    KERRAVO_JSON_RECORD(TrackerInfo);
    KERRAVO_SIMDJSON_READER(TrackerInfo);
};

} // namespace kerravo
