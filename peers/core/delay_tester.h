#pragma once

#include "models/delay.h"

#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace kerravo::corepeer {

class DataPlane;

// The answer statuses a delay test takes as a working proxy ("expected" of a
// dashboard's test: "204", "200/204", "200-299/302"); none listed: any answer.
struct ExpectedStatus {
    std::vector<std::pair<int, int>> ranges;
    // Nothing for a text that is no such list.
    static std::optional<ExpectedStatus> parse(const QString &text);
    bool allows(int status) const;
};

// Measures one proxy's delay for real: an HTTP GET of the test URL (directly
// for DIRECT; through the node for http and socks5 nodes when the data plane
// can dial through them), otherwise the time to open a TCP connection to the
// node's server. Gives the Delay record of the test URL: milliseconds (at
// least 1), or -1 with the kind of failure (the limit passed, the test
// address's name did not resolve, another error came first). An answer whose
// status `expected` does not allow is such an error; where no status is read
// (a TLS tunnel through a node, a bare connection) any answer counts.
class DelayTester {
public:
    explicit DelayTester(DataPlane *plane = nullptr) : plane_(plane) {}

    QCoro::Task<Delay> measure(nlohmann::json node, QString testUrl, int timeoutMs,
                               ExpectedStatus expected = {});

private:
    DataPlane *plane_;
};

// A delay as the link's "delay" event and asyncTestDelay answer carry it.
nlohmann::json delayJson(const Delay &delay);

} // namespace kerravo::corepeer
