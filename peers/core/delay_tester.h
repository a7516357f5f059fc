#pragma once

#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

namespace kerravo::corepeer {

class DataPlane;

// Measures one proxy's delay for real: an HTTP GET of the test URL (directly
// for DIRECT; through the node for http and socks5 nodes when the data plane
// can dial through them), otherwise the time to open a TCP connection to the
// node's server. Gives milliseconds (at least 1), or -1 on failure or when
// `timeoutMs` passes.
class DelayTester {
public:
    explicit DelayTester(DataPlane *plane = nullptr) : plane_(plane) {}

    QCoro::Task<int> measure(nlohmann::json node, QString testUrl, int timeoutMs);

private:
    DataPlane *plane_;
};

} // namespace kerravo::corepeer
