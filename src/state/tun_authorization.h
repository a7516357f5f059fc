#pragma once

#include <QString>

#include <functional>

namespace kerravo {

// Why the helper service could not be made to run when TUN was switched on, in
// words for the user. The platform layer, which asks the helper, sets the
// source at start-up; the controller reads it for its refusal message.
void setTunRefusalSource(std::function<QString()> source);
QString tunRefusalReason();

} // namespace kerravo
