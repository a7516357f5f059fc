#pragma once

#include "platform/url_schemes.h"

#include <QString>

namespace kerravo {

// The XDG folders of this user (empty fields: $XDG_DATA_HOME and
// $XDG_CONFIG_HOME, else ~/.local/share and ~/.config).
struct XdgFolders {
    QString dataHome;
    QString configHome;
    static XdgFolders current();
};

// An argument of a desktop entry's Exec key, quoted and escaped as desktop
// entries read it, so any path reaches the program as one unchanged argument.
QString desktopExecArgument(const QString &argument);

inline constexpr char desktopFileName[] = "kerravo.desktop";

// URL schemes through a desktop entry with x-scheme-handler types in
// {data}/applications and the defaults in {config}/mimeapps.list. An
// installed client (PREFIX/bin beside PREFIX/share/applications/kerravo.desktop)
// has its schemes in that entry: only the defaults are written then, and an
// entry of the user's own left by a run from a build folder, which would
// hide the installed one from the menu, is removed.
class XdgProtocolRegistrar : public ProtocolRegistrar {
public:
    XdgProtocolRegistrar(QString executable, XdgFolders folders = XdgFolders::current());
    bool registerSchemes(const QStringList &schemes) override;
    QString desktopFilePath() const;
    QString mimeAppsPath() const;
    // The installed desktop entry beside the executable's prefix, if any.
    QString installedEntryPath() const;

private:
    QString executable_;
    XdgFolders folders_;
};

// Start at login through {config}/autostart/kerravo.desktop.
class XdgAutoLaunch : public AutoLaunch {
public:
    XdgAutoLaunch(QString executable, XdgFolders folders = XdgFolders::current());
    bool isEnable() const override;
    bool enable() override;
    bool disable() override;
    QString entryPath() const;

private:
    QString executable_;
    XdgFolders folders_;
};

} // namespace kerravo
