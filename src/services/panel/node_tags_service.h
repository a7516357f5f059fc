#pragma once

// Tags and traffic rates of the plan's servers by server name, kept in
// memory for 300 s; the node cards look them up by node name.

#include "services/panel/panel_values.h"

#include <QHash>

#include <memory>

namespace kerravo {

class NodeTagsService {
public:
    static inline const QString tokenKey = QStringLiteral("auth_token");
    static constexpr qint64 cacheMs = 300'000;
    static constexpr Clock::Duration baseUrlLimit{5'000};
    static constexpr Clock::Duration fetchLimit{15'000};

    explicit NodeTagsService(PanelServiceEnv env);
    ~NodeTagsService();

    QCoro::Task<> fetchTags();
    bool hasTags() const;
    QStringList getTags(const QString &nodeName) const;
    std::optional<double> getRate(const QString &nodeName) const;

private:
    struct State;
    std::shared_ptr<State> d_;
};

} // namespace kerravo
