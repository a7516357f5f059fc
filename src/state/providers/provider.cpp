#include "state/providers/provider.h"
#include "runtime/log.h"

#include <deque>

namespace kerravo {

namespace {
struct Queue {
    int depth = 0;
    bool running = false;
    // Keyed by rank, then id: lowest rank runs first, each node once.
    std::map<std::pair<int, quint64>, ComputedNode *> dirty;
    std::deque<std::function<void()>> deliveries;
};
Queue &queue() {
    static Queue q;
    return q;
}
quint64 nextNodeId = 1;

// A listener that throws must not leave the queue stuck.
template <typename Fn> void guarded(Fn &&fn) {
    try {
        fn();
    } catch (const std::exception &e) {
        debugLine(QStringLiteral("[PROVIDER] listener failed: ") + QString::fromUtf8(e.what()),
                  LogLevel::warning);
    } catch (...) {
        debugLine(QStringLiteral("[PROVIDER] listener failed"), LogLevel::warning);
    }
}
} // namespace

ProviderNode::ProviderNode() : id_(nextNodeId++) {}

Propagation::Batch::Batch() {
    ++queue().depth;
}

Propagation::Batch::~Batch() {
    if (--queue().depth == 0)
        run();
}

void Propagation::schedule(ComputedNode *node) {
    queue().dirty.emplace(std::pair{node->rank(), node->nodeId()}, node);
}

void Propagation::unschedule(ComputedNode *node) {
    queue().dirty.erase(std::pair{node->rank(), node->nodeId()});
}

void Propagation::deliver(std::function<void()> delivery) {
    queue().deliveries.push_back(std::move(delivery));
}

void Propagation::run() {
    Queue &q = queue();
    if (q.running)
        return;
    q.running = true;
    // The depth keeps batches opened underneath from running the queue again.
    ++q.depth;
    for (;;) {
        while (!q.dirty.empty()) {
            auto first = q.dirty.begin();
            ComputedNode *node = first->second;
            q.dirty.erase(first);
            guarded([node] { node->recompute(); });
        }
        if (q.deliveries.empty())
            break;
        // One at a time: what a listener changes settles before the next is told.
        auto delivery = std::move(q.deliveries.front());
        q.deliveries.pop_front();
        guarded(delivery);
    }
    --q.depth;
    q.running = false;
}

} // namespace kerravo
