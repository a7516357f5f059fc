/*
 * Checks that geo data looks like the format its file name claims. Both entry points, for bytes in
 * memory and for a file on disk, cut out a short head and a long tail and pass them with the full
 * size to one function, which returns an empty string or the problem.
 */
#include "runtime/geo_data.h"

#include <QFile>
#include <QFileInfo>

namespace kerravo {

namespace {

const QByteArray mmdbMarker = QByteArrayLiteral("\xAB\xCD\xEFMaxMind.com");
// The metadata section sits within the last 128 KiB of a MaxMind database.
constexpr qint64 mmdbTail = 128 * 1024;
constexpr qint64 datHead = 16;

bool isMmdb(const QString &name) {
    return name.endsWith(QLatin1String(".mmdb"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String(".metadb"), Qt::CaseInsensitive);
}
bool isDat(const QString &name) {
    return name.endsWith(QLatin1String(".dat"), Qt::CaseInsensitive);
}

// `head` is the start of the file, `tail` its end, `size` its whole length.
QString problem(const QString &name, const QByteArray &head, const QByteArray &tail, qint64 size) {
    // Comes first, so an empty file is reported as empty whatever its extension.
    if (size == 0)
        return QStringLiteral("%1 is empty").arg(name);
    if (isMmdb(name) && !tail.contains(mmdbMarker))
        return QStringLiteral("%1 is not a MaxMind database").arg(name);
    if (isDat(name)) {
        // Field 1, length-delimited, then the first entry's length as a varint.
        bool plausible = head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0x0A;
        quint64 length = 0;
        qsizetype at = 1;
        // Each byte adds seven bits, lowest first: AC 02 gives 44 + (2 << 7) = 300. Stopping after
        // nine bytes keeps the value within 63 bits, and a head that ends mid-number is rejected.
        for (int shift = 0; plausible; shift += 7, ++at) {
            if (at >= head.size() || shift > 56) {
                plausible = false;
                break;
            }
            const auto byte = static_cast<unsigned char>(head[at]);
            length |= static_cast<quint64>(byte & 0x7F) << shift;
            if (!(byte & 0x80))
                break;
        }
        // `at` is the last length byte, so size - at - 1 bytes follow it. For 0A 05, a 7-byte file
        // has the 5 needed, a 6-byte one only 4. Testing plausible first keeps the subtraction
        // from going negative.
        if (!plausible || length > static_cast<quint64>(size - at - 1))
            return QStringLiteral("%1 is not a geo data list").arg(name);
    }
    return {};
}

} // namespace

QString geoDataProblem(const QString &fileName, const QByteArray &bytes) {
    return problem(fileName, bytes.left(datHead), bytes.right(mmdbTail), bytes.size());
}

QString geoFileProblem(const QString &path) {
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 cannot be read: %2").arg(name, file.errorString());
    const qint64 size = file.size();
    const QByteArray head = file.read(datHead);
    QByteArray tail;
    // A file shorter than the tail is read from its start. If the seek fails, the tail stays empty
    // and the marker check rejects the file.
    if (isMmdb(name) && file.seek(std::max<qint64>(0, size - mmdbTail)))
        tail = file.read(mmdbTail);
    return problem(name, head, tail, size);
}

} // namespace kerravo
