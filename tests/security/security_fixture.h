#pragma once

// What the security tests share with the core's link.

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

namespace kerravo::test {

// Record parameters travel as JSON texts inside "data".
inline nlohmann::json text(const nlohmann::json &object) {
    return nlohmann::json(object.dump());
}

// `bytes` as the file at `path`, its folders made.
inline bool writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace kerravo::test
