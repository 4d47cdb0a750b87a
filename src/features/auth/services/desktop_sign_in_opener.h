#pragma once

// Opens the desktop sign-in page outside the program's own window, in this order: a page this
// program serves itself (the embedded backend's sign-in page) in a window of its own; else an
// installed browser of the Chromium family as a 500 x 700 application window; else the
// system's default browser. Programs start with argument lists, never through a shell.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace tolvex {

class DesktopSignInOpener {
public:
    // Shows a page of this program (the application registers its "/desktop-login" window);
    // answers whether it did.
    using InAppPageOpener = std::function<bool(const QUrl &)>;
    static void setInAppPageOpener(InAppPageOpener opener);

    // Finds a browser that opens application windows; starts a program detached. Tests
    // replace both; empty functions restore the system's. All three hooks belong to the
    // current application scope.
    using BrowserFinder = std::function<std::optional<QString>()>;
    using ProcessStarter = std::function<bool(const QString &program, const QStringList &arguments)>;
    static void setBrowserFinder(BrowserFinder finder);
    static void setProcessStarter(ProcessStarter starter);

    // The browser's arguments for an application window on `url`.
    static QStringList appWindowArguments(const QUrl &url);

    // Answers whether anything opened.
    static bool open(const QUrl &url);
};

} // namespace tolvex
