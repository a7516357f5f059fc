/*
 * Names the fields that make up AppState for the record macros and defines it as a value record,
 * where the settings models are defined as JSON records.
 */
#include "models/app_state.h"

#include "models/record.h"

namespace kerravo {

using record::field;

// requests, logs and traffics are handles that compare by identity. Adding to one in place changes
// every state that shares it and leaves those states equal, so a change that must show needs
// copy() first.
KERRAVO_RECORD_FIELDS(AppState, field("isInit", &AppState::isInit), field("backBlock", &AppState::backBlock),
                      field("pageLabel", &AppState::pageLabel), field("sortNum", &AppState::sortNum),
                      field("viewSize", &AppState::viewSize), field("sideWidth", &AppState::sideWidth),
                      field("delayMap", &AppState::delayMap), field("groups", &AppState::groups),
                      field("checkIpNum", &AppState::checkIpNum), field("brightness", &AppState::brightness),
                      field("runTime", &AppState::runTime), field("providers", &AppState::providers),
                      field("localIp", &AppState::localIp), field("requests", &AppState::requests),
                      field("version", &AppState::version), field("logs", &AppState::logs),
                      field("traffics", &AppState::traffics), field("totalTraffic", &AppState::totalTraffic),
                      field("realTunEnable", &AppState::realTunEnable), field("loading", &AppState::loading),
                      field("queryMap", &AppState::queryMap));
KERRAVO_DEFINE_VALUE_RECORD(AppState)

} // namespace kerravo
