/*
 * Keeps named secrets encrypted on disk under one master key and decides where that key comes
 * from. open() asks the key service first, then the key file, and makes a new key only when
 * neither can be expected to hold a usable one. The constructor then loads the sealed secrets into
 * a map, which answers the reads. Writes and removals save a changed copy and adopt it only once
 * the file is in place. The holder file carries over to later runs that the service once had the
 * key.
 */
#include "platform/linux/linux_secret_store.h"
#include "runtime/log.h"

#include "models/json.h"
#include "state/file_aside.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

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
const QString holderFileName = QStringLiteral("secret.holder");
const QString secretsFileName = QStringLiteral("secrets.dat");
constexpr QFileDevice::Permissions userOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

#ifdef KERRAVO_HAVE_KEYCHAIN
const QString keychainService = QStringLiteral("Kerravo");
const QString keychainKey = QStringLiteral("master_key");
// A secret service that does not answer within this time is unreachable.
constexpr std::chrono::milliseconds keychainLimit{3000};

class KeychainService final : public MasterKeyService {
public:
    QCoro::Task<Read> readKey() override {
        auto *job = new QKeychain::ReadPasswordJob(keychainService);
        // With automatic deletion the job could be gone before its error and data are read below.
        job->setAutoDelete(false);
        job->setKey(keychainKey);
        job->start();
        // The wait ends with an empty result when the limit passes first, which is different from
        // a job that finished with an error.
        const auto done = co_await qCoro(job, &QKeychain::Job::finished, keychainLimit);
        // Deletion happens later in the event loop, so the job can still be read below as long as
        // nothing is awaited in between.
        job->deleteLater();
        if (!done)
            co_return Read{State::unreachable, {}};
        switch (job->error()) {
        case QKeychain::NoError:
            // An entry of the wrong size is reported as unreachable and not as missing, because
            // "missing" would let open() write a new key over it.
            if (job->binaryData().size() == SecretCipher::keySize)
                co_return Read{State::found, job->binaryData()};
            co_return Read{State::unreachable, {}};
        case QKeychain::EntryNotFound:
            co_return Read{State::missing, {}};
        // A refusal means that a key may well be there, so it must not look like "missing" or
        // "absent", which both allow a new key.
        case QKeychain::AccessDenied:
        case QKeychain::AccessDeniedByUser:
            co_return Read{State::unreachable, {}};
        default:
            // qtkeychain answers "other error" when no service runs at all.
            co_return Read{State::absent, {}};
        }
    }

    QCoro::Task<bool> writeKey(QByteArray key) override {
        auto *job = new QKeychain::WritePasswordJob(keychainService);
        job->setAutoDelete(false);
        job->setKey(keychainKey);
        job->setBinaryData(key);
        job->start();
        const auto done = co_await qCoro(job, &QKeychain::Job::finished, keychainLimit);
        job->deleteLater();
        // False covers an error as well as no answer in time; open() then puts the same key into
        // the key file.
        co_return done && job->error() == QKeychain::NoError;
    }
};
#endif

// Creates a file with user-only rights from the first byte on; false when it
// exists already or cannot be written.
bool writeUserOnlyFile(const QString &path, const QByteArray &bytes) {
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes the call fail when anything has this name already, a link included, so an
    // existing key is never overwritten. The mode is set at creation, which leaves no moment with
    // wider rights.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
    ::close(fd);
    // A partly written key file would count as malformed on the next start, so it is removed at
    // once.
    if (!ok)
        QFile::remove(path);
    return ok;
}

// The four outcomes are kept apart because open() treats them differently: "absent" may lead to a
// new key, "unreadable" stops, and "malformed" is first set aside.
enum class KeyFile { read, absent, unreadable, malformed };

// Reads the key file, tightening its rights when someone widened them.
std::pair<KeyFile, QByteArray> readKeyFile(const QString &path) {
    QFile file(path);
    if (!file.exists())
        return {KeyFile::absent, {}};
    if (!file.open(QIODevice::ReadOnly))
        return {KeyFile::unreadable, {}};
    const QByteArray key = file.readAll();
    if (key.size() != SecretCipher::keySize)
        return {KeyFile::malformed, {}};
    // Qt reports the current user's rights next to the owner's, so both are masked out. Mode 0600
    // leaves nothing, while 0644 leaves the read bits of group and others and causes the reset.
    if (file.permissions() & ~(userOnly | QFileDevice::ReadUser | QFileDevice::WriteUser))
        QFile::setPermissions(path, userOnly);
    return {KeyFile::read, key};
}

} // namespace

std::unique_ptr<MasterKeyService> MasterKeyService::desktop() {
#ifdef KERRAVO_HAVE_KEYCHAIN
    return std::make_unique<KeychainService>();
#else
    // Null is a valid answer: open() then works with the key file alone.
    return nullptr;
#endif
}

// The order of the checks decides whether old secrets stay readable: every source that may still
// hold the earlier key is ruled out before a new one is generated. `service` is used across waits
// and must live until the task has finished.
QCoro::Task<LinuxSecretStore::Opened> LinuxSecretStore::open(QString homeDir, MasterKeyService *service) {
    Opened opened;
    if (!QDir().mkpath(homeDir)) {
        opened.failure = OpenFailure::homeNotWritable;
        co_return std::move(opened);
    }
    const QDir home(homeDir);
    const QString keyPath = home.filePath(keyFileName);
    const QString holderPath = home.filePath(holderFileName);
    // Both helpers move `opened` away, so each call has to be the last step before returning.
    auto make = [&](QByteArray key, KeyHolder holder) {
        opened.store.reset(new LinuxSecretStore(homeDir, std::move(key), holder));
        return std::move(opened);
    };
    // Ends the opening without a store and without touching any key, so a later start can try
    // again.
    auto unreachable = [&](const char *why) {
        debugLine(QStringLiteral("[SecretStore] ❌ 无法取得密钥，敏感数据保持加密: ") + why,
                  LogLevel::warning);
        opened.failure = OpenFailure::keyUnreachable;
        return std::move(opened);
    };

    MasterKeyService::Read fromService;
    if (service)
        fromService = co_await service->readKey();
    if (fromService.state == MasterKeyService::State::found) {
        // Remember the service holds the key, so a later silence is no reason for a new one.
        if (!QFile::exists(holderPath))
            writeUserOnlyFile(holderPath, QByteArrayLiteral("secret-service\n"));
        co_return make(fromService.key, KeyHolder::secretService);
    }

    // A key file from an earlier run keeps sealing what it sealed before.
    const std::pair<KeyFile, QByteArray> fromFile = readKeyFile(keyPath);
    const KeyFile keyFile = fromFile.first;
    if (keyFile == KeyFile::read) {
        debugLine(QStringLiteral("[SecretStore] ⚠️ 使用本地密钥文件保护敏感数据: ") +
                      keyPath,
                  LogLevel::warning);
        co_return make(fromFile.second, KeyHolder::keyFile);
    }
    // not a catalogue text: a reason that is only logged
    if (keyFile == KeyFile::unreadable)
        co_return unreachable("密钥文件无法读取");
    // not a catalogue text: a reason that is only logged
    if (QFile::exists(holderPath))
        co_return unreachable("系统密钥服务未提供密钥");
    // not a catalogue text: a reason that is only logged
    if (fromService.state == MasterKeyService::State::unreachable)
        co_return unreachable("系统密钥服务无响应或已锁定");
    // Comes after the checks for the holder file and a silent service: the damaged file is
    // replaced only when no service is known to keep the real key. The name must be free
    // afterwards, since writeUserOnlyFile() refuses an existing file.
    if (keyFile == KeyFile::malformed) {
        // Damaged beyond use: what it sealed cannot open with any key.
        const QString aside = keepFileAside(keyPath);
        debugLine(QStringLiteral("[SecretStore] ⚠️ 密钥文件已损坏，已另存为: ") + aside,
                  LogLevel::warning);
    }

    const QByteArray key = SecretCipher::generateKey();
    if (key.isEmpty())
        co_return std::move(opened);
    // Only a service that answered and has no entry is offered the new key. `service` cannot be
    // null here, as this state comes only from its readKey().
    if (fromService.state == MasterKeyService::State::missing) {
        const bool stored = co_await service->writeKey(key);
        if (stored) {
            // Written only after the key was stored: a holder file without a key in the service
            // would make later starts stop as unreachable.
            writeUserOnlyFile(holderPath, QByteArrayLiteral("secret-service\n"));
            co_return make(key, KeyHolder::secretService);
        }
    }
    // The key must be on disk before a store is handed out, otherwise data sealed in this run
    // could not be opened in the next.
    if (!writeUserOnlyFile(keyPath, key)) {
        debugLine(QStringLiteral("[SecretStore] ❌ 无法创建密钥文件: ") + keyPath, LogLevel::warning);
        opened.failure = OpenFailure::homeNotWritable;
        co_return std::move(opened);
    }
    debugLine(QStringLiteral("[SecretStore] ⚠️ "
                             "系统密钥服务不可用，改用本地密钥文件保护敏感数据: ") +
                  keyPath,
              LogLevel::warning);
    co_return make(key, KeyHolder::keyFile);
}

QCoro::Task<std::unique_ptr<LinuxSecretStore>> LinuxSecretStore::open(QString homeDir, Mode mode) {
    // Owned by this coroutine, so it stays alive while the inner open() waits on it.
    const auto service = mode == Mode::automatic ? MasterKeyService::desktop() : nullptr;
    auto opened = co_await open(std::move(homeDir), service.get());
    co_return std::move(opened.store);
}

QCoro::Task<SecretStore *> installPlatformSecretStore(QString homeDir) {
    // Owns the store until the program ends; the caller and SecretProtection get plain pointers.
    // After a success later calls return the same store and ignore their homeDir, while after a
    // failure it stays null and the next call tries again.
    static std::unique_ptr<LinuxSecretStore> installed;
    if (!installed)
        installed = co_await LinuxSecretStore::open(std::move(homeDir));
    SecretProtection::setInstance(installed.get());
    co_return installed.get();
}

LinuxSecretStore::LinuxSecretStore(QString homeDir, QByteArray key, KeyHolder holder)
    : homeDir_(std::move(homeDir)), cipher_(std::move(key)), holder_(holder) {
    // Needs homeDir_ for the path and cipher_ for the decryption; both are initialised before the
    // body runs.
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
    // No file means that nothing was saved yet, and the map stays empty.
    if (!file.exists())
        return;
    std::optional<QByteArray> plain;
    if (file.open(QIODevice::ReadOnly))
        plain = cipher_.open(file.readAll());
    file.close();
    // The last argument turns parse exceptions off, so bad JSON gives a value that is no object. A
    // file that cannot be read, decrypted or parsed therefore ends in the one branch below.
    const json doc =
        plain ? json::parse(plain->constData(), plain->constData() + plain->size(), nullptr, false) : json();
    if (!doc.is_object()) {
        // Moved out of the way because the next save writes to the same path and would replace
        // content that may still be recoverable.
        const QString aside = keepFileAside(secretsPath());
        debugLine(
            QStringLiteral("[SecretStore] ⚠️ 无法打开已保存的敏感数据，已另存为: ") +
                aside,
            LogLevel::warning);
        return;
    }
    // Entries that are not strings are skipped, and the next save no longer contains them.
    for (const auto &[name, value] : doc.items())
        if (value.is_string())
            secrets_.insert(fromStd(name), value.get<QString>());
}

// Takes the map to be saved as an argument, so a caller can try a changed copy while secrets_
// still matches the file.
bool LinuxSecretStore::saveSecrets(const QMap<QString, QString> &secrets) {
    json doc = json::object();
    for (auto it = secrets.cbegin(); it != secrets.cend(); ++it)
        doc[toStd(it.key())] = it.value();
    const std::string text = doc.dump();
    const QByteArray sealed = cipher_.seal(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    // An empty result means that sealing failed; writing it would replace the good file with
    // nothing.
    if (sealed.isEmpty())
        return false;
    // Writes to a temporary file and renames it on commit(), so a crash or a full disk leaves the
    // earlier file whole.
    QSaveFile file(secretsPath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(userOnly);
    if (file.write(sealed) != sealed.size() || !file.commit())
        return false;
    // Set once more under the final name, so the rights do not depend on what the rename carried
    // over.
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
    // The change is made on a copy: when saving fails, memory still agrees with the file and the
    // caller gets false. An existing value under the same key is replaced.
    auto next = secrets_;
    next.insert(key, value);
    if (!saveSecrets(next))
        co_return false;
    secrets_ = std::move(next);
    co_return true;
}

QCoro::Task<bool> LinuxSecretStore::removeSecret(QString key) {
    // A key that is not there counts as removed, and the file is not rewritten.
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
