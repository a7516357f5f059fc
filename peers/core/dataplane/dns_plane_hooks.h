#pragma once

namespace kerravo::corepeer {

class DataPlane;
class DnsResolver;

// What the resolver asks of the data plane: the nodes the rules pick for a
// name ("respect-rules") and streams through them, and the fake addresses
// that connections are open to.
void connectDnsToPlane(DataPlane &plane, DnsResolver &resolver);

} // namespace kerravo::corepeer
