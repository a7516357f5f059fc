#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kerravo {

// Editing one section of an INI-style file (desktop entries, mimeapps.list,
// KDE's configuration files) line by line, so everything else in the file
// stays as it was.
namespace inisection {
// The value of `key` in `section`, or nothing when absent.
std::optional<QString> value(const QByteArray &text, const QString &section, const QString &key);
// `text` with `key` in `section` set (nothing: removed). The section is added
// at the end when missing.
QByteArray withValue(const QByteArray &text, const QString &section, const QString &key,
                     const std::optional<QString> &value);
} // namespace inisection

} // namespace kerravo
