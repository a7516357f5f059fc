#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace kerravo {

// The host's memory channel ("com.Kerravo/memory"): the device's memory in
// bytes, and a request to the host to free what it can.
class MemoryChannel {
public:
    struct Info {
        qint64 totalMemory = 0;
        qint64 availableMemory = 0;
        qint64 threshold = 0;
        bool operator==(const Info &) const = default;
    };
    // No info means the call failed; `error` says why.
    struct Answer {
        std::optional<Info> info;
        QString error;
    };

    virtual ~MemoryChannel() = default;
    virtual QCoro::Task<Answer> getMemoryInfo() = 0;
    // Returns the error's text, empty on success.
    virtual QCoro::Task<QString> performMemoryCleanup() = 0;
};

// The channel on Linux: the system's memory from /proc/meminfo and this
// process's resident memory from /proc/self/statm. The host frees nothing.
class ProcMemoryChannel final : public MemoryChannel {
public:
    // The low-memory line the system draws: the manager's own default.
    static constexpr qint64 kThreshold = 300LL << 20;

    explicit ProcMemoryChannel(QString procDir = QStringLiteral("/proc")) : procDir_(std::move(procDir)) {}

    QCoro::Task<Answer> getMemoryInfo() override;
    QCoro::Task<QString> performMemoryCleanup() override;

    // Reads the system's memory now; no info when /proc cannot be read.
    Answer read() const;
    // The resident memory of this process in bytes, or nothing.
    std::optional<qint64> processResidentBytes() const;

private:
    QString procDir_;
};

} // namespace kerravo
