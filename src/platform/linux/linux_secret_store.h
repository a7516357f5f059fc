#pragma once

#include "platform/linux/secret_cipher.h"
#include "platform/secret_store.h"

#include <QMap>
#include <QString>

#include <memory>

namespace kerravo {

// The secret store of this machine. One master key seals every secret: it is
// kept by the desktop secret service where one answers, otherwise in a key
// file readable only by the user (0600) in the application's home. Named
// secrets live sealed in "secrets.dat" beside it.
class LinuxSecretStore final : public SecretStore {
public:
    enum class KeyHolder { secretService, keyFile };
    enum class Mode { automatic, keyFileOnly };

    // Nothing when no key can be held at all (home folder not writable).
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
