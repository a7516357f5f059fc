#include "runtime/documents_folder.h"

#include <QStandardPaths>

namespace kerravo {

QString documentsFolder(const QString &override) {
    return override.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                              : override;
}

} // namespace kerravo
