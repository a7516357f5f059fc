#pragma once

#include "dataplane/proxy_groups.h"
#include "models/delay.h"

#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

namespace kerravo::corepeer {

class DataPlane;

// Measures one proxy's delay for real: an HTTP GET of the test URL (directly
// for DIRECT; through the node for http and socks5 nodes when the data plane
// can dial through them), otherwise the time to open a TCP connection to the
// node's server. Gives the Delay record of the test URL: milliseconds (at
// least 1), or -1 with the kind of failure (the limit passed, the test
// address's name did not resolve, another error came first).
class DelayTester {
public:
    explicit DelayTester(DataPlane *plane = nullptr) : plane_(plane) {}

    // An answer whose status `expected` does not hold counts as a failure.
    QCoro::Task<Delay> measure(nlohmann::json node, QString testUrl, int timeoutMs,
                               StatusRanges expected = {});

private:
    DataPlane *plane_;
};

// A delay as the link's "delay" event and asyncTestDelay answer carry it.
nlohmann::json delayJson(const Delay &delay);

} // namespace kerravo::corepeer
