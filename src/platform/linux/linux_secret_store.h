#pragma once

#include "platform/linux/secret_cipher.h"
#include "platform/secret_store.h"

#include <QMap>
#include <QString>

#include <memory>

namespace kerravo {

// Where the master key may be kept besides the key file: the desktop secret
// service. Behind an interface so that tests can stand in a slow or locked one.
class MasterKeyService {
public:
    enum class State {
        found,       // the key is there
        missing,     // the service answered and holds no key of ours
        absent,      // no service on this machine
        unreachable, // a service is there but did not answer (slow, locked, refused)
    };
    struct Read {
        State state = State::absent;
        QByteArray key;
    };
    virtual ~MasterKeyService() = default;
    virtual QCoro::Task<Read> readKey() = 0;
    virtual QCoro::Task<bool> writeKey(QByteArray key) = 0;

    // The desktop secret service through qtkeychain (absent when not built with it).
    static std::unique_ptr<MasterKeyService> desktop();
};

// The secret store of this machine. One master key seals every secret: it is
// kept by the desktop secret service where one answers, otherwise in a key
// file readable only by the user (0600) in the application's home. Named
// secrets live sealed in "secrets.dat" beside it.
//
// A key that cannot be reached is an error, never a reason to make a new one:
// once the service has held the key (a "secret.holder" file says so, or
// secrets exist with no key file), a service that does not hand it over
// opens no store, so everything sealed stays sealed until it answers.
class LinuxSecretStore final : public SecretStore {
public:
    enum class KeyHolder { secretService, keyFile };
    enum class Mode { automatic, keyFileOnly };
    enum class OpenFailure { none, keyUnreachable, homeNotWritable };

    struct Opened {
        std::unique_ptr<LinuxSecretStore> store;
        OpenFailure failure = OpenFailure::none;
    };

    // `service` null: the key file alone.
    static QCoro::Task<Opened> open(QString homeDir, MasterKeyService *service);
    // Nothing when no store opens (see open above for why).
    static QCoro::Task<std::unique_ptr<LinuxSecretStore>> open(QString homeDir, Mode mode = Mode::automatic);

    KeyHolder keyHolder() const { return holder_; }
    QString keyFilePath() const;
    QString secretsPath() const;

    QByteArray protect(const QByteArray &plain) override;
    std::optional<QByteArray> unprotect(const QByteArray &sealed) override;

    QCoro::Task<std::optional<QString>> readSecret(QString key) override;
    QCoro::Task<bool> writeSecret(QString key, QString value) override;
    QCoro::Task<bool> removeSecret(QString key) override;

private:
    LinuxSecretStore(QString homeDir, QByteArray key, KeyHolder holder);
    void loadSecrets();
    bool saveSecrets(const QMap<QString, QString> &secrets);

    QString homeDir_;
    SecretCipher cipher_;
    KeyHolder holder_;
    QMap<QString, QString> secrets_;
};

} // namespace kerravo
