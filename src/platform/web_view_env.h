#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace kerravo {

// The embedded web view's environment: Qt WebEngine with one profile folder
// of the application's own. Prepared once per process; pages read whether it
// is available and, when not, why.
class WebViewEnv : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(QString storagePath READ storagePath NOTIFY changed)
public:
    struct Options {
        // The folder the profile folder lies in.
        QString supportDir;
        // The web engine's helper process, when installed (empty: looked up).
        std::function<std::optional<QString>()> findRuntime;
        std::function<void(const QString &)> log;
        // Whether the client runs as root (empty: asked of the system).
        std::function<bool()> asRoot;
        // The profile's folder: the web view's profile is named so
        // (SupportWebView.qml, storageName), and Qt WebEngine keeps a named
        // profile's data in <AppDataLocation>/QtWebEngine/<name>.
        QString profileName = QStringLiteral("KerravoWeb");
    };

    static WebViewEnv &instance();
    explicit WebViewEnv(Options options, QObject *parent = nullptr);
    void setOptions(Options options) { options_ = std::move(options); }

    // True when web pages can be shown; answers at once after the first call.
    bool initialize();
    bool createEnvironment();

    bool isInitialized() const { return initialized_; }
    bool available() const { return available_; }
    // Why pages cannot be shown, in the language current when asked.
    std::optional<QString> error() const;
    QString errorText() const { return error().value_or(QString()); }
    // The profile's persistent storage folder (empty until available).
    QString storagePath() const { return storagePath_; }

    // Where Qt WebEngine's helper process is installed, if it is.
    static std::optional<QString> installedRuntime();

    // Once, before the application object exists: the engine keeps its
    // sandbox, and the switch that would turn it off is taken out of the
    // environment the client's programs inherit. As root the engine's sandbox
    // does not start, so no page is shown inside (the pages offer the
    // browser instead).
    static void prepareProcess();
    static bool runsAsRoot();
    // At the very end of the process: the web engine's helper processes
    // this process started (their zygotes) are asked to end with it rather
    // than linger after the window is gone. Answers how many were asked.
    static int endHelperProcesses();

signals:
    void changed();

private:
    void log(const QString &line) const;

    Options options_;
    bool initialized_ = false;
    bool available_ = false;
    // The reason, composed when read: a language chosen after the
    // environment was prepared is the one the pages show.
    std::function<QString()> reason_;
    QString storagePath_;
};

} // namespace kerravo
