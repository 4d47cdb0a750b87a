#pragma once

// What the installation the program runs from holds. Every installation (the Debian package, a
// per-user installation) keeps share/tolvex/version.json beside bin/tolvex with the version and
// build number it was made as; a build folder has none, and the numbers compiled in count.

#include <QString>

namespace tolvex::os {

struct Installation {
    QString version;
    int buildNumber = 0;
    // The folder of a per-user installation made by the project's installer (it carries the
    // installer's stamp), the one the self-updater may replace; empty for anything else.
    QString perUserDir;

    // The installation of `executablePath` (a program in <folder>/bin).
    static Installation of(const QString &executablePath);
    // The running program's, read once.
    static const Installation &running();
};

} // namespace tolvex::os
