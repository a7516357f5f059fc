#pragma once

#include "platform/secret_store.h"

#include <QHash>

namespace kerravo {

// An in-memory secret store for tests. Sealed values are scrambled and carry a
// marker, so that a test can tell a sealed value from the clear text and a
// foreign text from a sealed one.
class MemorySecretStore final : public SecretStore {
public:
    QByteArray protect(const QByteArray &plain) override;
    std::optional<QByteArray> unprotect(const QByteArray &sealed) override;

    QCoro::Task<std::optional<QString>> readSecret(QString key) override;
    QCoro::Task<bool> writeSecret(QString key, QString value) override;
    QCoro::Task<bool> removeSecret(QString key) override;

    const QHash<QString, QString> &secrets() const { return secrets_; }

private:
    QHash<QString, QString> secrets_;
};

} // namespace kerravo
