#pragma once

#include "models/settings_json.h"

#include <QList>

#include <optional>

namespace kerravo {

// One override script: its source runs on the generated core configuration.
struct Script {
    QString id;
    QString label;
    QString content;

    bool operator==(const Script &) const = default;

    static ReadResult<Script> fromJson(const ordered_json &object);
    ordered_json toJson() const;
    QString toString() const;
};

// The override scripts and the active one.
struct ScriptProps {
    std::optional<QString> currentId;
    QList<Script> scripts;

    bool operator==(const ScriptProps &) const = default;

    // The first script whose id is currentId; only it is run.
    std::optional<Script> currentScript() const;

    static ReadResult<ScriptProps> fromJson(const ordered_json &object);
    ordered_json toJson() const;
    QString toString() const;
};

} // namespace kerravo
