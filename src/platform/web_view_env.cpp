/*
 * Decides once whether web pages can be shown inside the client and prepares the profile folder
 * for them. initialize runs createEnvironment, which checks for root, then for the engine's helper
 * program, then for the folder; a failing check stores a function that composes the reason, and
 * error calls it when asked. The outcome is kept, so later calls to initialize repeat no check.
 * Separate static functions clear a sandbox switch from the environment and ask the helper
 * children to end.
 */
#include "platform/web_view_env.h"
#include "runtime/log.h"

#include "l10n/app_messages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStandardPaths>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace kerravo {

// Never deleted, so no static destructor touches it at exit. The data folder depends on the
// application's name, which must be set before the first call.
WebViewEnv &WebViewEnv::instance() {
    // Where Qt WebEngine looks for the view's named profile.
    static WebViewEnv *env =
        new WebViewEnv({QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                            .filePath(QStringLiteral("QtWebEngine"))});
    return *env;
}

WebViewEnv::WebViewEnv(Options options, QObject *parent) : QObject(parent), options_(std::move(options)) {}

void WebViewEnv::log(const QString &line) const {
    if (options_.log)
        options_.log(line);
    else
        debugLine(line);
}

// A configured path decides alone: if it is set but not executable the answer is empty, with no
// fallback to Qt's own folder.
std::optional<QString> WebViewEnv::installedRuntime() {
    const QString configured = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    if (!configured.isEmpty())
        return QFileInfo(configured).isExecutable() ? std::optional<QString>(configured) : std::nullopt;
    const QString path = QDir(QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath))
                             .filePath(QStringLiteral("QtWebEngineProcess"));
    if (QFileInfo(path).isExecutable())
        return path;
    return std::nullopt;
}

void WebViewEnv::prepareProcess() {
    // Whatever set it, the switch that turns the engine's sandbox off goes:
    // the core and every program the client opens would inherit it.
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
}

bool WebViewEnv::runsAsRoot() {
    return ::geteuid() == 0;
}

// Walks the numeric entries of /proc and signals those whose parent is this process and whose
// program is the engine's helper. An entry that can't be opened, such as a process that has just
// ended, is skipped.
int WebViewEnv::endHelperProcesses() {
    int asked = 0;
    const QString self = QString::number(::getpid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        if (!numeric || pid <= 0)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold blanks and brackets.
        const QByteArray line = stat.readAll();
        // The last bracket ends the name even if the name holds one: in "123 (a) b) S 45 6" the
        // text after it splits into "S", "45" and so on, so the parent is at index 1.
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() < 2 || QString::fromLatin1(rest[1]) != self)
            continue;
        // The name in stat is cut to 15 characters, too short for this 18-character program name,
        // so the exe link is compared instead.
        const QString exe =
            QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(entry))).fileName();
        if (exe != QLatin1String("QtWebEngineProcess"))
            continue;
        // Only asks: nothing waits for the process to end, and a signal that could not be sent is
        // not counted.
        if (::kill(pid, SIGTERM) == 0)
            ++asked;
    }
    return asked;
}

std::optional<QString> WebViewEnv::error() const {
    if (!reason_)
        return std::nullopt;
    return reason_();
}

bool WebViewEnv::initialize() {
    if (initialized_)
        return available_;
    log(QStringLiteral("[WebViewEnv] 开始初始化 Windows WebView2 环境..."));
    const bool result = createEnvironment();
    // Set after a failure as well, so a failed preparation is not tried again by the next call.
    initialized_ = true;
    available_ = result;
    log(result ? QStringLiteral("[WebViewEnv] ✅ WebView2 环境初始化成功")
               : QStringLiteral("[WebViewEnv] ⚠️ WebView2 不可用，相关功能将降级处理"));
    emit changed();
    return result;
}

bool WebViewEnv::createEnvironment() {
    // The engine's sandbox does not start for root, and without it a page's
    // scripts would run as root: as root no page is shown inside.
    if (options_.asRoot ? options_.asRoot() : runsAsRoot()) {
        reason_ = [] { return appMessages().webViewAsAdministrator(); };
        log(QStringLiteral("[WebViewEnv] ❌ ") + reason_());
        return false;
    }
    const auto runtime = options_.findRuntime ? options_.findRuntime() : installedRuntime();
    if (!runtime) {
        reason_ = [] { return appMessages().webViewRuntimeMissing(); };
        log(QStringLiteral("[WebViewEnv] ❌ ") + reason_());
        return false;
    }
    log(QStringLiteral("[WebViewEnv] WebView2 版本: Qt WebEngine ") + QString::fromLatin1(qVersion()));
    const QString folder = QDir(options_.supportDir).filePath(options_.profileName);
    log(QStringLiteral("[WebViewEnv] 用户数据目录: ") + folder);
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) {
            reason_ = [folder] { return appMessages().webViewFolderFailed(folder); };
            log(QStringLiteral("[WebViewEnv] ❌ ") + reason_());
            return false;
        }
        log(QStringLiteral("[WebViewEnv] 创建目录成功"));
    }
    // The folder is the profile's own: other users have no business in it.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Set only after all checks have passed; a first run that fails leaves the path empty.
    storagePath_ = folder;
    return true;
}

} // namespace kerravo
