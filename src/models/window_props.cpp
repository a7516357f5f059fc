#include "models/window_props.h"

namespace kerravo {

using namespace settings_json;

ReadResult<WindowProps> WindowProps::fromJson(const ordered_json &o) {
    return guarded<WindowProps>([&] {
        WindowProps r;
        r.width = readOptionalReal(o, "width").value_or(r.width);
        r.height = readOptionalReal(o, "height").value_or(r.height);
        r.top = readOptionalReal(o, "top");
        r.left = readOptionalReal(o, "left");
        return ReadResult<WindowProps>(r);
    });
}

ordered_json WindowProps::toJson() const {
    return ordered_json{
        {"width", width}, {"height", height}, {"top", optionalJson(top)}, {"left", optionalJson(left)}};
}

QString WindowProps::toString() const {
    return TextForm("WindowProps")
        .field("width", width)
        .field("height", height)
        .field("top", top)
        .field("left", left)
        .done();
}

} // namespace kerravo
