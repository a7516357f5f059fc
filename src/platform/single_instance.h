#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace kerravo {

// One running client per user: the lock file "Kerravo.lock" in the home folder
// (QLockFile: a lock left by a killed process is taken over), and a local
// socket on which the running instance takes the arguments of a second start
// (an app link opened by the desktop), so the second process can end.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // Texts longer than this from a second start are refused.
    static constexpr qsizetype maxHandOverBytes = 64 * 1024;

    // `lockPath`: the lock file; its folder must exist. `socketName`: the
    // local socket (empty: one derived from the lock path, in the user's
    // runtime folder).
    explicit SingleInstance(QString lockPath, QString socketName = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process now holds the lock; it then takes hand-overs.
    bool acquire();
    void release();
    bool isHeld() const { return lock_ && lock_->isLocked(); }

    // In a second process: hands `arguments` to the running instance and
    // waits up to `limitMs` for it to take them. Blocking: it runs before the
    // event loop, and the process ends right after.
    bool handOver(const QStringList &arguments, int limitMs = 3000) const;

    QString socketName() const { return socketName_; }
    static QString defaultSocketName(const QString &lockPath);

signals:
    // Arguments a second start handed over, on the running instance.
    void received(const QStringList &arguments);

private:
    void onConnection();

    QString lockPath_;
    QString socketName_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
};

} // namespace kerravo
