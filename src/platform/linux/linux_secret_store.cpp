#include "platform/linux/linux_secret_store.h"

#include "models/json.h"
#include "state/file_aside.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QtDebug>

#ifdef KERRAVO_HAVE_KEYCHAIN
#include <qt6keychain/keychain.h>

#include <QCoro/QCoroSignal>
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace kerravo {

namespace {

const QString keyFileName = QStringLiteral("secret.key");
const QString secretsFileName = QStringLiteral("secrets.dat");
constexpr QFileDevice::Permissions userOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

#ifdef KERRAVO_HAVE_KEYCHAIN
const QString keychainService = QStringLiteral("Kerravo");
const QString keychainKey = QStringLiteral("master_key");
// A secret service that does not answer within this time counts as absent.
constexpr std::chrono::milliseconds keychainLimit{3000};

enum class KeychainRead { found, missing, unreachable };

QCoro::Task<std::pair<KeychainRead, QByteArray>> readKeychainKey() {
    auto *job = new QKeychain::ReadPasswordJob(keychainService);
    job->setAutoDelete(false);
    job->setKey(keychainKey);
    job->start();
    const auto done = co_await qCoro(job, &QKeychain::Job::finished, keychainLimit);
    job->deleteLater();
    if (!done)
        co_return std::pair{KeychainRead::unreachable, QByteArray()};
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::pair{KeychainRead::missing, QByteArray()};
    if (job->error() != QKeychain::NoError || job->binaryData().size() != SecretCipher::keySize)
        co_return std::pair{KeychainRead::unreachable, QByteArray()};
    co_return std::pair{KeychainRead::found, job->binaryData()};
}

QCoro::Task<bool> writeKeychainKey(QByteArray key) {
    auto *job = new QKeychain::WritePasswordJob(keychainService);
    job->setAutoDelete(false);
    job->setKey(keychainKey);
    job->setBinaryData(key);
    job->start();
    const auto done = co_await qCoro(job, &QKeychain::Job::finished, keychainLimit);
    job->deleteLater();
    co_return done && job->error() == QKeychain::NoError;
}
#endif

// Reads the key file, tightening its rights when someone widened them.
std::optional<QByteArray> readKeyFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray key = file.readAll();
    if (key.size() != SecretCipher::keySize)
        return std::nullopt;
    if (file.permissions() & ~(userOnly | QFileDevice::ReadUser | QFileDevice::WriteUser))
        QFile::setPermissions(path, userOnly);
    return key;
}

// Creates the key file with user-only rights from the first byte on.
bool writeKeyFile(const QString &path, const QByteArray &key) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, key.constData(), static_cast<size_t>(key.size())) == key.size();
    ::close(fd);
    if (!ok)
        QFile::remove(path);
    return ok;
}

} // namespace

QCoro::Task<std::unique_ptr<LinuxSecretStore>> LinuxSecretStore::open(QString homeDir, Mode mode) {
    QDir().mkpath(homeDir);
    const QString keyPath = QDir(homeDir).filePath(keyFileName);
    auto make = [&](QByteArray key, KeyHolder holder) {
        return std::unique_ptr<LinuxSecretStore>(new LinuxSecretStore(homeDir, std::move(key), holder));
    };

    bool serviceReachable = false;
#ifdef KERRAVO_HAVE_KEYCHAIN
    if (mode == Mode::automatic) {
        const auto [state, key] = co_await readKeychainKey();
        if (state == KeychainRead::found)
            co_return make(key, KeyHolder::secretService);
        serviceReachable = state == KeychainRead::missing;
    }
#else
    Q_UNUSED(mode);
#endif

    // A key file from an earlier run keeps sealing what it sealed before.
    if (QFile::exists(keyPath)) {
        if (auto key = readKeyFile(keyPath)) {
            qWarning().noquote() << "[SecretStore] ⚠️ 使用本地密钥文件保护敏感数据:"
                                 << keyPath;
            co_return make(*key, KeyHolder::keyFile);
        }
        const QString aside = keepFileAside(keyPath);
        qWarning().noquote() << "[SecretStore] ⚠️ 密钥文件无法读取，已另存为:" << aside;
    }

    const QByteArray key = SecretCipher::generateKey();
    if (key.isEmpty())
        co_return std::unique_ptr<LinuxSecretStore>();
#ifdef KERRAVO_HAVE_KEYCHAIN
    if (serviceReachable && co_await writeKeychainKey(key))
        co_return make(key, KeyHolder::secretService);
#else
    Q_UNUSED(serviceReachable);
#endif
    if (!writeKeyFile(keyPath, key)) {
        qWarning().noquote() << "[SecretStore] ❌ 无法创建密钥文件:" << keyPath;
        co_return std::unique_ptr<LinuxSecretStore>();
    }
    qWarning().noquote()
        << "[SecretStore] ⚠️ 系统密钥服务不可用，改用本地密钥文件保护敏感数据:"
        << keyPath;
    co_return make(key, KeyHolder::keyFile);
}

QCoro::Task<SecretStore *> installPlatformSecretStore(QString homeDir) {
    static std::unique_ptr<LinuxSecretStore> installed;
    if (!installed)
        installed = co_await LinuxSecretStore::open(std::move(homeDir));
    SecretProtection::setInstance(installed.get());
    co_return installed.get();
}

LinuxSecretStore::LinuxSecretStore(QString homeDir, QByteArray key, KeyHolder holder)
    : homeDir_(std::move(homeDir)), cipher_(std::move(key)), holder_(holder) {
    loadSecrets();
}

QString LinuxSecretStore::keyFilePath() const {
    return QDir(homeDir_).filePath(keyFileName);
}

QString LinuxSecretStore::secretsPath() const {
    return QDir(homeDir_).filePath(secretsFileName);
}

QByteArray LinuxSecretStore::protect(const QByteArray &plain) {
    return cipher_.seal(plain);
}

std::optional<QByteArray> LinuxSecretStore::unprotect(const QByteArray &sealed) {
    return cipher_.open(sealed);
}

void LinuxSecretStore::loadSecrets() {
    QFile file(secretsPath());
    if (!file.exists())
        return;
    std::optional<QByteArray> plain;
    if (file.open(QIODevice::ReadOnly))
        plain = cipher_.open(file.readAll());
    file.close();
    const json doc =
        plain ? json::parse(plain->constData(), plain->constData() + plain->size(), nullptr, false) : json();
    if (!doc.is_object()) {
        const QString aside = keepFileAside(secretsPath());
        qWarning().noquote() << "[SecretStore] ⚠️ 无法打开已保存的敏感数据，已另存为:"
                             << aside;
        return;
    }
    for (const auto &[name, value] : doc.items())
        if (value.is_string())
            secrets_.insert(fromStd(name), value.get<QString>());
}

bool LinuxSecretStore::saveSecrets(const QMap<QString, QString> &secrets) {
    json doc = json::object();
    for (auto it = secrets.cbegin(); it != secrets.cend(); ++it)
        doc[toStd(it.key())] = it.value();
    const std::string text = doc.dump();
    const QByteArray sealed = cipher_.seal(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    if (sealed.isEmpty())
        return false;
    QSaveFile file(secretsPath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(userOnly);
    if (file.write(sealed) != sealed.size() || !file.commit())
        return false;
    QFile::setPermissions(secretsPath(), userOnly);
    return true;
}

QCoro::Task<std::optional<QString>> LinuxSecretStore::readSecret(QString key) {
    const auto it = secrets_.constFind(key);
    if (it == secrets_.constEnd())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<bool> LinuxSecretStore::writeSecret(QString key, QString value) {
    auto next = secrets_;
    next.insert(key, value);
    if (!saveSecrets(next))
        co_return false;
    secrets_ = std::move(next);
    co_return true;
}

QCoro::Task<bool> LinuxSecretStore::removeSecret(QString key) {
    if (!secrets_.contains(key))
        co_return true;
    auto next = secrets_;
    next.remove(key);
    if (!saveSecrets(next))
        co_return false;
    secrets_ = std::move(next);
    co_return true;
}

} // namespace kerravo
