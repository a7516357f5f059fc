#include "state/providers/provider.h"

namespace kerravo {

namespace {
struct Queue {
    int depth = 0;
    bool running = false;
    // Keyed by rank, then id: lowest rank runs first, each node once.
    std::map<std::pair<int, quint64>, ComputedNode *> dirty;
};
Queue &queue() {
    static Queue q;
    return q;
}
quint64 nextNodeId = 1;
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

void Propagation::run() {
    Queue &q = queue();
    if (q.running)
        return;
    q.running = true;
    while (!q.dirty.empty()) {
        auto first = q.dirty.begin();
        ComputedNode *node = first->second;
        q.dirty.erase(first);
        // A recompute that notifies opens its own batch; the depth keeps that
        // batch from running the queue again underneath this loop.
        ++q.depth;
        node->recompute();
        --q.depth;
    }
    q.running = false;
}

} // namespace kerravo
