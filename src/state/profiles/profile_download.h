#pragma once

// Subscription downloads: the HTTP client with its limits and retries, the
// answer's headers, and the update of a profile from its subscription URL
// through the panel's addresses.

#include "models/profile.h"
#include "runtime/clock.h"
#include "runtime/lifetime.h"
#include "runtime/required.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace kerravo {

class ProfileStore;

struct HttpAnswer {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// The single value of a header (names compared without regard to case);
// nothing when absent. A header that occurs more than once throws.
std::optional<QString> singleHeader(const HttpAnswer &answer, const QByteArray &name);

// The file name a "content-disposition" value names (filename*, then
// filename); nothing when it names none. A value that cannot be parsed, or a
// broken percent-escape, throws ProfileError.
std::optional<QString> dispositionFileName(const std::optional<QString> &value);

struct DownloadOptions {
    Clock *clock = nullptr;
    // The "User-Agent" header (empty: the subscription client's default).
    QString userAgent;
    Clock::Duration headersLimit{30000}; // connecting and sending
    Clock::Duration receiveLimit{30000}; // between two parts of the answer
    qint64 maxBytes = 64 * 1024 * 1024;
    int maxRedirects = 10;
    // CA certificates trusted beside the system's (the ones the panel's
    // client trusts, named explicitly by the user).
    QList<QSslCertificate> extraCaCertificates;
};

// A GET of a subscription document: direct connection (no proxy),
// certificates verified, only http and https, redirects followed only to
// addresses at least as safe. A status outside 200–299 fails. The answers
// 408, 429, 500, 502, 503 and 504 are tried three times in all (waits of
// 500 ms and 1 s), and the whole request is made a second time
// after a time-out, a connection error, a 429 or a 5xx, 2 to 3 s later.
// Error texts name the address by scheme and host only.
class SubscriptionDownloader {
public:
    using Options = DownloadOptions;
    static QString defaultUserAgent(const QString &version);

    explicit SubscriptionDownloader(Options options = {});
    ~SubscriptionDownloader();

    QCoro::Task<HttpAnswer> download(QUrl url);
    // Whether a request is on the wire (not waiting between attempts).
    bool inFlight() const { return inFlight_ > 0; }

private:
    struct Attempt;
    QCoro::Task<Attempt> once(QUrl url);
    QCoro::Task<Attempt> withRetries(QUrl url);
    Clock &clock() const;

    Options options_;
    std::unique_ptr<QNetworkAccessManager> network_;
    int inFlight_ = 0;
    Lifetime lifetime_;
};

// The panel's addresses, filled by the panel layer (the start-up's); every
// one is required, so an updater is never made without its panel.
struct PanelAddresses {
    // The address chosen last, without testing it.
    Required<std::optional<QString>()> current;
    // An address found now; throws when none can be had.
    Required<QCoro::Task<QString>()> getBaseUrl;
    // The known addresses without the one given (unless nothing would remain).
    Required<QCoro::Task<QStringList>(std::optional<QString>)> urlList;
    // Makes an address the current one for all later panel requests.
    Required<void(const QString &)> forceSwitch;
    // Whether a host is one of the panel's own (its known addresses).
    Required<bool(const QString &host)> isPanelHost;
};

struct ProfileUpdaterOptions {
    ProfileStore *store = nullptr;
    SubscriptionDownloader *downloader = nullptr;
    PanelAddresses panel;
    Clock *clock = nullptr;
    Clock::Duration baseUrlLimit{15000};
    std::function<void(const QString &)> console;
};

// Profile.update: the profile with its label, traffic figures and update
// date, after its document was stored. It does not touch the profile list.
class ProfileUpdater {
public:
    using Options = ProfileUpdaterOptions;
    explicit ProfileUpdater(Options options);
    ~ProfileUpdater();

    QCoro::Task<Profile> update(Profile profile);
    // The answer of the first panel address that serves the profile's
    // document; `failed` only takes part in leaving an address out.
    QCoro::Task<HttpAnswer> tryAlternativeUrls(Profile profile, QUrl failed);

    // Whether a URL's host is one of the panel's own.
    bool isPanelUrl(const QUrl &url) const;

private:
    void print(const QString &text) const;
    Clock &clock() const;
    Options options_;
    Lifetime lifetime_;
};

} // namespace kerravo
