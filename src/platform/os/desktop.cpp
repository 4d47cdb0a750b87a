#include "platform/os/desktop.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

namespace tolvex::os {

namespace {
Desktop::UrlOpener &opener()
{
    static Desktop::UrlOpener instance;
    return instance;
}
} // namespace

bool Desktop::openUrl(const QUrl &url)
{
    if (!url.isValid())
        return false;
    if (opener())
        return opener()(url);
    return QDesktopServices::openUrl(url);
}

void Desktop::setUrlOpener(UrlOpener newOpener) { opener() = std::move(newOpener); }

void Desktop::setClipboardText(const QString &text)
{
    if (auto *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

QString Desktop::clipboardText()
{
    auto *clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
}

} // namespace tolvex::os
