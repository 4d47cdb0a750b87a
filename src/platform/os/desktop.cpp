/*
 * Opens addresses, asks whether a scheme has a handler, and reads and sets the clipboard. Opening
 * and asking each go first to a replaceable function held for the whole process, and reach the
 * real desktop only while that function is empty.
 */
#include "platform/os/desktop.h"

#include "platform/os/process.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QRegularExpression>

namespace tolvex::os {

namespace desktop_impl {
// Created on first use and empty until one is set; setting an empty function brings back the
// default.
Desktop::UrlOpener &opener()
{
    static Desktop::UrlOpener instance;
    return instance;
}

Desktop::SchemeHandlerQuery &handlerQuery()
{
    static Desktop::SchemeHandlerQuery instance;
    return instance;
}

QCoro::Task<bool> askXdgMime(QString scheme)
{
    try {
        QStringList arguments{QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + scheme};
        const ProcessResult result = co_await runProcess(QStringLiteral("xdg-mime"), std::move(arguments), std::chrono::seconds(5));
        // A successful exit is not enough: blank output counts as no registered application.
        co_return result.succeeded() && !result.standardOutput.trimmed().isEmpty();
    } catch (...) {
        co_return false;
    }
}
} // namespace desktop_impl

using desktop_impl::handlerQuery;
using desktop_impl::opener;

bool Desktop::openUrl(const QUrl &url)
{
    if (!url.isValid())
        return false;
    if (opener())
        return opener()(url);
    return QDesktopServices::openUrl(url);
}

void Desktop::setUrlOpener(UrlOpener newOpener) { opener() = std::move(newOpener); }

QCoro::Task<bool> Desktop::canOpenUrl(QUrl url)
{
    const QString scheme = url.scheme().toLower();
    // A scheme is letters, digits, "+", "-" and "." only; anything else is not asked about.
    static const QRegularExpression schemeRule(QStringLiteral("^[a-z][a-z0-9+.-]*\\z"));
    if (!url.isValid() || !schemeRule.match(scheme).hasMatch())
        co_return false;
    QString asked = scheme;
    if (handlerQuery()) {
        // The copy stays alive in this coroutine while the query runs, even if another one is
        // installed during the wait.
        const Desktop::SchemeHandlerQuery query = handlerQuery();
        co_return co_await query(std::move(asked));
    }
    co_return co_await desktop_impl::askXdgMime(std::move(asked));
}

void Desktop::setSchemeHandlerQuery(SchemeHandlerQuery query) { handlerQuery() = std::move(query); }

void Desktop::setClipboardText(const QString &text)
{
    // Qt gives no clipboard without a GUI application; the text is then dropped.
    if (auto *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

QString Desktop::clipboardText()
{
    auto *clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
}

} // namespace tolvex::os
