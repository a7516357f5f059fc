#pragma once

#include "models/record_base.h"

#include <QList>

#include <optional>

namespace kerravo {

// One override script: its source runs on the generated core configuration.
struct Script {
    QString id;
    QString label;
    QString content;

    KERRAVO_JSON_RECORD(Script);
};

// The override scripts and the active one.
struct ScriptProps {
    std::optional<QString> currentId;
    QList<Script> scripts;

    KERRAVO_JSON_RECORD(ScriptProps);

    // The first script whose id is currentId; only it is run.
    std::optional<Script> currentScript() const;
};

} // namespace kerravo
