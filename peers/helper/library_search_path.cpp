#include "library_search_path.h"

#include "network_right.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cstring>
#include <optional>

#include <elf.h>
#include <link.h>

namespace kerravo::helper {

namespace {

// A folder beside the program ("$ORIGIN"): where the program itself lies,
// which the install makes root's.
bool besideTheProgram(const QByteArray &entry) {
    for (const char *origin : {"$ORIGIN", "${ORIGIN}"}) {
        const qsizetype size = qsizetype(std::strlen(origin));
        if (entry.startsWith(origin) && (entry.size() == size || entry.at(size) == '/'))
            return true;
    }
    return false;
}

// An absolute folder the loader reads as the install sees it: none of the
// process's own files (/proc, /dev/fd), which the loader reads as those of
// whoever starts the program, and no link, "." or ".." along it, so that the
// text is the folder itself. One that does not exist yet is judged by the
// folders above it that do.
bool meansWhatItSays(const QByteArray &entry) {
    const QString text = QString::fromUtf8(entry);
    QString at = QDir::cleanPath(text);
    for (const QString &part : text.split(QLatin1Char('/')))
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    for (const QLatin1String own : {QLatin1String("/proc"), QLatin1String("/dev/fd")})
        if (at == own || at.startsWith(own + QLatin1Char('/')))
            return false;
    while (!QFileInfo::exists(at) && at != QLatin1String("/"))
        at = QFileInfo(at).absolutePath();
    return QFileInfo(at).canonicalFilePath() == at;
}

// An absolute folder only root can put a library in: root's and writable by
// no one else, and so every folder above it; one that does not exist yet,
// where only root could make it.
bool onlyRootsFolder(const QByteArray &entry) {
    QString at = QDir::cleanPath(QString::fromUtf8(entry));
    while (!QFileInfo::exists(at) && at != QLatin1String("/"))
        at = QFileInfo(at).absolutePath();
    return networkright::onlyRootCanChange(at);
}

QString problemOf(const QString &path, const QByteArray &folder, const QByteArray &value) {
    const QString name = QString::fromUtf8(folder);
    const QString where = folder.isEmpty() ? QStringLiteral("the working folder")
                          : !folder.startsWith('/')
                              ? QStringLiteral("\"%1\", relative to the working folder").arg(name)
                          : !meansWhatItSays(folder)
                              ? QStringLiteral("\"%1\", which leads elsewhere through a link or the "
                                               "files of the process that runs it")
                                    .arg(name)
                              : QStringLiteral("\"%1\", which users other than root can change").arg(name);
    return QStringLiteral("%1 searches for libraries in %2 (its library search path is \"%3\"), where "
                          "others may put theirs")
        .arg(path, where, QString::fromUtf8(value));
}

} // namespace

QString librarySearchPathProblem(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1").arg(path);
    const qint64 size = file.size();
    const uchar *data = size > 0 ? file.map(0, size) : nullptr;
    const QString foreign = QStringLiteral("%1 is not a program of this machine").arg(path);
    if (!data || size < qint64(sizeof(ElfW(Ehdr))))
        return foreign;
    ElfW(Ehdr) header;
    std::memcpy(&header, data, sizeof header);
    constexpr unsigned char ownClass = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
    constexpr unsigned char ownOrder = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? ELFDATA2LSB : ELFDATA2MSB;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ownClass ||
        header.e_ident[EI_DATA] != ownOrder || header.e_phentsize != sizeof(ElfW(Phdr)) ||
        header.e_phoff > quint64(size) ||
        quint64(header.e_phnum) * sizeof(ElfW(Phdr)) > quint64(size) - header.e_phoff)
        return foreign;

    // The loader's view: the program headers, not the sections.
    const auto segment = [&](int i) {
        ElfW(Phdr) p;
        std::memcpy(&p, data + header.e_phoff + quint64(i) * sizeof p, sizeof p);
        return p;
    };
    // A file offset of an address the loaded program reads.
    const auto offsetOf = [&](quint64 address) -> std::optional<quint64> {
        for (int i = 0; i < header.e_phnum; ++i) {
            const ElfW(Phdr) p = segment(i);
            if (p.p_type == PT_LOAD && address >= p.p_vaddr && address - p.p_vaddr < p.p_filesz)
                return p.p_offset + (address - p.p_vaddr);
        }
        return std::nullopt;
    };
    for (int i = 0; i < header.e_phnum; ++i) {
        const ElfW(Phdr) dynamic = segment(i);
        if (dynamic.p_type != PT_DYNAMIC)
            continue;
        if (dynamic.p_offset > quint64(size) || dynamic.p_filesz > quint64(size) - dynamic.p_offset)
            return foreign;
        quint64 strings = 0, stringsSize = 0;
        QList<quint64> searchPaths;
        for (quint64 at = 0; at + sizeof(ElfW(Dyn)) <= dynamic.p_filesz; at += sizeof(ElfW(Dyn))) {
            ElfW(Dyn) entry;
            std::memcpy(&entry, data + dynamic.p_offset + at, sizeof entry);
            if (entry.d_tag == DT_NULL)
                break;
            if (entry.d_tag == DT_STRTAB)
                strings = entry.d_un.d_ptr;
            else if (entry.d_tag == DT_STRSZ)
                stringsSize = entry.d_un.d_val;
            else if (entry.d_tag == DT_RPATH || entry.d_tag == DT_RUNPATH)
                searchPaths << entry.d_un.d_val;
        }
        if (searchPaths.isEmpty())
            continue;
        const std::optional<quint64> table = offsetOf(strings);
        if (!table || *table > quint64(size) || stringsSize > quint64(size) - *table)
            return foreign;
        for (const quint64 name : searchPaths) {
            if (name >= stringsSize)
                return foreign;
            const char *text = reinterpret_cast<const char *>(data + *table + name);
            const void *end = std::memchr(text, '\0', stringsSize - name);
            if (!end)
                return foreign;
            const QByteArray value(text, static_cast<const char *>(end) - text);
            for (const QByteArray &folder : value.split(':'))
                if (!besideTheProgram(folder) &&
                    !(folder.startsWith('/') && meansWhatItSays(folder) && onlyRootsFolder(folder)))
                    return problemOf(path, folder, value);
        }
    }
    return {};
}

} // namespace kerravo::helper
