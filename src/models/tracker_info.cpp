/*
 * Maps the JSON keys of a connection and its metadata to struct members. Each record has one field
 * list, and both its JSON methods and its simdjson reader are defined after that list.
 * fromSimdjson wraps the DOM element in a SimdView and hands it to the generic reader.
 */
#include "models/tracker_info.h"

#include "models/simdjson_view.h"

namespace kerravo {

using record::field;

// No field here is marked required, while six of the TrackerInfo fields are, metadata itself among
// them.
KERRAVO_RECORD_FIELDS(
    Metadata, field("uid", &Metadata::uid), field("network", &Metadata::network),
    field("sourceIP", &Metadata::sourceIP), field("sourcePort", &Metadata::sourcePort),
    field("destinationIP", &Metadata::destinationIP), field("destinationPort", &Metadata::destinationPort),
    field("host", &Metadata::host), field("dnsMode", &Metadata::dnsMode),
    field("process", &Metadata::process), field("processPath", &Metadata::processPath),
    field("remoteDestination", &Metadata::remoteDestination), field("sourceGeoIP", &Metadata::sourceGeoIP),
    field("destinationGeoIP", &Metadata::destinationGeoIP),
    field("destinationIPASN", &Metadata::destinationIPASN), field("sourceIPASN", &Metadata::sourceIPASN),
    field("specialRules", &Metadata::specialRules), field("specialProxy", &Metadata::specialProxy));
// The field list has to stand above this line: it specialises Fields<Metadata>, and a
// specialisation must be declared before the first use that instantiates it.
KERRAVO_DEFINE_JSON_RECORD(Metadata)
KERRAVO_DEFINE_SIMDJSON_READER(Metadata)

KERRAVO_RECORD_FIELDS(TrackerInfo, field("id", &TrackerInfo::id, record::required),
                      field("upload", &TrackerInfo::upload), field("download", &TrackerInfo::download),
                      field("start", &TrackerInfo::start, record::required),
                      field("metadata", &TrackerInfo::metadata, record::required),
                      field("chains", &TrackerInfo::chains, record::required),
                      field("rule", &TrackerInfo::rule, record::required),
                      field("rulePayload", &TrackerInfo::rulePayload, record::required),
                      field("downloadSpeed", &TrackerInfo::downloadSpeed),
                      field("uploadSpeed", &TrackerInfo::uploadSpeed));
KERRAVO_DEFINE_JSON_RECORD(TrackerInfo)
KERRAVO_DEFINE_SIMDJSON_READER(TrackerInfo)

} // namespace kerravo
