/*
 * Shows a dialog for a text, a file or both, and carries out what the user picks: copy, save,
 * open, e-mail or WhatsApp. The constructor adds the buttons the request can serve, and their
 * slots read the request kept in m_request. Saving goes from the file chooser through
 * saveAndReport and saveTo to writeShared on a worker thread, and the outcome comes back to the
 * status line. A dialog made by open deletes itself when it finishes, so a running save holds it
 * through a QPointer.
 */
#include "platform/os/share_dialog.h"

#include "platform/async/async.h"
#include "platform/os/desktop.h"
#include "platform/os/folders.h"
#include "platform/os/process.h"
#include "platform/ui/flow_layout.h"
#include "platform/ui/fonts.h"
#include "platform/ui/steady_rows.h"
#include "platform/ui/text_label.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace tolvex::os {

namespace share_dialog_impl {

QPushButton *actionButton(const QString &label, const char *objectName, QWidget *parent)
{
    auto *button = new QPushButton(label, parent);
    button->setObjectName(QLatin1String(objectName));
    // With auto-default on, Enter pressed elsewhere in a dialog could set off one of these
    // actions.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Runs on a worker: the text into a new file, or the file copied; an error text on failure.
QString writeShared(const QString &path, const QString &text, const QString &sourceFile)
{
    // A source file wins over the text: when a request has both, the file alone is saved.
    if (!sourceFile.isEmpty()) {
        // Saving the file onto itself leaves nothing to copy and counts as success.
        if (QFileInfo(sourceFile).absoluteFilePath() == QFileInfo(path).absoluteFilePath())
            return {};
        QFile source(sourceFile);
        if (!source.open(QIODevice::ReadOnly))
            return source.errorString();
        // QSaveFile writes to a temporary file and replaces the target only on commit, so each
        // early return below leaves a file already at that path as it was.
        QSaveFile target(path);
        if (!target.open(QIODevice::WriteOnly))
            return target.errorString();
        // Copied in pieces of 64 KiB, so a large file is never held in memory whole.
        while (!source.atEnd()) {
            const QByteArray chunk = source.read(1 << 16);
            // An empty read is a failure only when the device reports an error; otherwise the
            // write of 0 bytes passes the check below and the loop ends at the end of the file.
            if (chunk.isEmpty() && source.error() != QFileDevice::NoError)
                return source.errorString();
            if (target.write(chunk) != chunk.size())
                return target.errorString();
        }
        return target.commit() ? QString() : target.errorString();
    }
    QSaveFile target(path);
    if (!target.open(QIODevice::WriteOnly))
        return target.errorString();
    const QByteArray bytes = text.toUtf8();
    if (target.write(bytes) != bytes.size())
        return target.errorString();
    return target.commit() ? QString() : target.errorString();
}

} // namespace share_dialog_impl

using share_dialog_impl::actionButton;

namespace share_dialog_impl {

// The fixed-width face a report's columns line up in, with the scripts its names may hold.
QFont reportFont()
{
    QFont font = ui::Fonts::font(QStringList{QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono")} + ui::Fonts::scriptFamilies(), 13);
    font.setStyleHint(QFont::Monospace);
    return font;
}

// The preview's padding, frame and scroll bar beside its text.
constexpr int kPreviewChrome = 48;

// Wide enough for a report's longest line (the window then keeps it within its margins).
int dialogWidthFor(const ShareRequest &request)
{
    if (!request.preformatted)
        return 520;
    // Must be the font the preview is shown in, or the measured width would not fit the lines.
    const QFontMetrics metrics(reportFont());
    int longest = 0;
    for (const QString &line : request.text.split(QLatin1Char('\n')))
        longest = std::max(longest, metrics.horizontalAdvance(line));
    // A longest line of 600 pixels gives 600 + 48 + 40 = 688; up to 432 pixels the floor of 520
    // holds. The 40 equals the left and right margins the constructor sets.
    return std::max(520, longest + kPreviewChrome + 40);
}

} // namespace share_dialog_impl

// The base class is initialised before m_request, so dialogWidthFor reads the request before it is
// moved from.
ShareDialog::ShareDialog(ShareRequest request, QWidget *context)
    : ui::ModalDialog(context, ui::DialogOptions{.maxWidth = share_dialog_impl::dialogWidthFor(request)}), m_request(std::move(request))
{
    setObjectName(QStringLiteral("shareDialog"));
    QWidget *panel = this->panel();
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);

    auto *title = ui::textLabel(m_request.title.isEmpty() ? QStringLiteral("Share") : m_request.title, panel);
    title->setObjectName(QStringLiteral("shareTitle"));
    QFont titleFont = title->font();
    titleFont = ui::Fonts::scaled(titleFont, 1.2);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setWordWrap(true);
    layout->addWidget(title);

    if (!m_request.filePath.isEmpty()) {
        auto *file = ui::textLabel(QStringLiteral("📄 ") + QFileInfo(m_request.filePath).fileName(), panel);
        file->setObjectName(QStringLiteral("shareFileName"));
        file->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(file);
    }
    if (!m_request.text.isEmpty()) {
        auto *preview = new QPlainTextEdit(m_request.text, panel);
        preview->setObjectName(QStringLiteral("shareText"));
        preview->setReadOnly(true);
        preview->setMinimumHeight(140);
        if (m_request.preformatted) {
            // Its rules and columns as written, and as many of its lines as half the window holds.
            preview->setLineWrapMode(QPlainTextEdit::NoWrap);
            preview->setFont(share_dialog_impl::reportFont());
            const int lines = int(std::min<qsizetype>(m_request.text.count(QLatin1Char('\n')) + 1, 24));
            // Without a window to measure, a height of 768 is assumed, and the minimum then stops
            // at 384: 24 lines of 17 pixels plus 48 make 456 and are cut to that.
            const int window = context && context->window() ? context->window()->height() : 768;
            preview->setMinimumHeight(std::clamp(lines * preview->fontMetrics().lineSpacing() + share_dialog_impl::kPreviewChrome, 140, window / 2));
        }
        layout->addWidget(preview, 1);
    }

    // The actions wrap onto more lines where the dialog is narrow, each with its whole label.
    auto *actionsBox = new QWidget(panel);
    actionsBox->setObjectName(QStringLiteral("shareActions"));
    auto *actions = new ui::FlowLayout(actionsBox, 8, 8);
    if (!m_request.text.isEmpty()) {
        auto *copy = actionButton(QStringLiteral("Copy text"), "shareCopyButton", panel);
        connect(copy, &QPushButton::clicked, this, &ShareDialog::copyText);
        actions->addWidget(copy);
    }
    // Save and E-mail are offered for every request; the other actions depend on a text or a file
    // being there.
    auto *save = actionButton(QStringLiteral("Save to file…"), "shareSaveButton", panel);
    connect(save, &QPushButton::clicked, this, &ShareDialog::chooseSaveLocation);
    actions->addWidget(save);
    if (!m_request.filePath.isEmpty()) {
        auto *openButton = actionButton(QStringLiteral("Open"), "shareOpenButton", panel);
        connect(openButton, &QPushButton::clicked, this, &ShareDialog::openFile);
        actions->addWidget(openButton);
    }
    auto *mail = actionButton(QStringLiteral("E-mail"), "shareEmailButton", panel);
    connect(mail, &QPushButton::clicked, this, &ShareDialog::sendEmail);
    actions->addWidget(mail);
    if (!m_request.text.isEmpty()) {
        auto *whatsApp = actionButton(QStringLiteral("WhatsApp"), "shareWhatsAppButton", panel);
        connect(whatsApp, &QPushButton::clicked, this, &ShareDialog::sendWhatsApp);
        actions->addWidget(whatsApp);
    }
    layout->addWidget(actionsBox);

    // The outcome of an action comes under the actions in a line kept for it: the dialog, centred
    // on the window, does not grow and move its buttons under the pointer.
    m_status = ui::textLabel(QStringLiteral("Ag"), panel);
    m_status->setObjectName(QStringLiteral("shareStatus"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    ui::keepRoomWhenHidden(m_status);
    // The label still holds its sample letters here, so the hint is the height of a full line, one
    // ascender and one descender included. It has to be taken before the text is cleared.
    m_status->setMinimumHeight(m_status->sizeHint().height());
    m_status->clear();
    m_status->hide();

    auto *close = actionButton(QStringLiteral("Close"), "shareCloseButton", panel);
    connect(close, &QPushButton::clicked, this, [this] { accept(); });
    auto *closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    closeRow->addWidget(close);
    layout->addLayout(closeRow);
}

// The caller gets a pointer it does not own: once the dialog finishes, the event loop deletes it.
// Whoever keeps the pointer longer needs a QPointer.
ShareDialog *ShareDialog::open(QWidget *context, ShareRequest request)
{
    auto *dialog = new ShareDialog(std::move(request), context);
    connect(dialog, &ui::ModalDialog::finished, dialog, &QObject::deleteLater);
    // Qualified because the static open of this class hides the inherited one.
    dialog->ui::ModalDialog::open();
    return dialog;
}

// Asks whether the label itself was hidden, not whether it is on the screen, so a status can be
// read even while the dialog is not shown.
QString ShareDialog::statusText() const { return m_status->isHidden() ? QString() : m_status->text(); }

void ShareDialog::showStatus(const QString &text, bool isError)
{
    m_status->setText(text);
    m_status->setStyleSheet(isError ? QStringLiteral("color: #EF4444;") : QStringLiteral("color: #16A34A;"));
    m_status->show();
}

void ShareDialog::copyText()
{
    Desktop::setClipboardText(m_request.text);
    showStatus(QStringLiteral("Copied to the clipboard"));
}

void ShareDialog::openFile()
{
    // Only a failure is reported; when the file opens, the status line stays as it was.
    if (!Desktop::openUrl(QUrl::fromLocalFile(m_request.filePath)))
        showStatus(QStringLiteral("No application could open the file"), true);
}

void ShareDialog::sendEmail()
{
    // A file travels as an attachment through the desktop's mail program; a text alone as the
    // body of a mailto: address.
    if (!m_request.filePath.isEmpty()) {
        // The title and text travel as separate arguments without a shell, so quotes and spaces in
        // them need no escaping.
        QStringList arguments{QStringLiteral("--utf8"), QStringLiteral("--subject"), m_request.title};
        if (!m_request.text.isEmpty())
            arguments << QStringLiteral("--body") << m_request.text;
        arguments << QStringLiteral("--attach") << m_request.filePath;
        // Success means only that xdg-email was started, not that a message was sent, so no status
        // is shown. If it cannot start, the mailto: address below takes over; that carries no
        // attachment, and the user is told which file to attach.
        if (startDetached(QStringLiteral("xdg-email"), arguments))
            return;
    }
    QUrl mail(QStringLiteral("mailto:"));
    QUrlQuery query;
    // Encoded beforehand, since a bare & or + in the title would be taken as part of the query's
    // syntax: "A & B" becomes "A%20%26%20B".
    query.addQueryItem(QStringLiteral("subject"), QString::fromLatin1(QUrl::toPercentEncoding(m_request.title)));
    query.addQueryItem(QStringLiteral("body"), QString::fromLatin1(QUrl::toPercentEncoding(m_request.text)));
    mail.setQuery(query);
    if (!Desktop::openUrl(mail))
        showStatus(QStringLiteral("No e-mail program is set up on this computer"), true);
    else if (!m_request.filePath.isEmpty())
        showStatus(QStringLiteral("Attach the file in your e-mail program: ") + m_request.filePath);
}

void ShareDialog::sendWhatsApp()
{
    QUrl chat(QStringLiteral("https://wa.me/"));
    QString number = m_request.whatsAppNumber;
    // The path takes digits only: "+12 (34) 5-6" becomes "123456". With no digits the path is just
    // "/", and the link names no recipient.
    number.removeIf([](QChar c) { return c < QLatin1Char('0') || c > QLatin1Char('9'); });
    chat.setPath(QLatin1Char('/') + number);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("text"), QString::fromLatin1(QUrl::toPercentEncoding(m_request.text)));
    chat.setQuery(query);
    if (!Desktop::openUrl(chat))
        showStatus(QStringLiteral("Could not open WhatsApp"), true);
}

QString ShareDialog::suggestedFileName() const
{
    if (!m_request.filePath.isEmpty())
        return QFileInfo(m_request.filePath).fileName();
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9 _.-]+"));
    QString name = m_request.title;
    // Each run of other characters becomes a single dash, so "Till 3: A/B" is offered as "Till 3-
    // A-B.txt". A title with nothing left after trimming gives "shared.txt".
    name.replace(unsafe, QStringLiteral("-"));
    name = name.simplified();
    return (name.isEmpty() ? QStringLiteral("shared") : name) + QStringLiteral(".txt");
}

void ShareDialog::chooseSaveLocation()
{
    auto *chooser = new QFileDialog(window(), QStringLiteral("Save"), QDir(Folders::documentsDir()).filePath(suggestedFileName()));
    chooser->setObjectName(QStringLiteral("shareSaveChooser"));
    chooser->setAcceptMode(QFileDialog::AcceptSave);
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog is the connection's context, so a choice made after its deletion starts no save.
    connect(chooser, &QFileDialog::fileSelected, this,
            [this](const QString &path) { async::fireAndForget(saveAndReport(this, path), QStringLiteral("Share dialog save")); });
    // Returns at once; the chosen path arrives through fileSelected, and a cancelled chooser saves
    // nothing.
    chooser->open();
}

// Throws std::runtime_error with the path and the reason when the write fails; saveAndReport turns
// that into a status.
QCoro::Task<> ShareDialog::saveTo(QString path)
{
    // Copied before the wait: the worker must not read the dialog's members from its thread, and
    // the dialog may be gone when the task resumes. After the wait only the task's own values are
    // used, so keep m_request out of that part.
    const QString text = m_request.text;
    const QString source = m_request.filePath;
    const QString error = co_await QtConcurrent::run(&share_dialog_impl::writeShared, path, text, source);
    if (!error.isEmpty())
        throw std::runtime_error(QStringLiteral("Could not save %1: %2").arg(path, error).toStdString());
}

// Takes the dialog as a QPointer by value, which lives in the task and turns null when the dialog
// is deleted.
QCoro::Task<> ShareDialog::saveAndReport(QPointer<ShareDialog> self, QString path)
{
    try {
        // A second copy, because saveTo consumes its argument and the message after the wait still
        // needs the path.
        QString target = path;
        co_await self->saveTo(std::move(target));
        // The user may close the dialog while a long copy runs. The save still completes, but its
        // outcome is then shown nowhere.
        if (self)
            self->showStatus(QStringLiteral("Saved to ") + QDir::toNativeSeparators(path));
    } catch (const std::exception &error) {
        // The same check for a failure: the exception ends here whether or not the dialog is left
        // to show it.
        if (self)
            self->showStatus(QString::fromUtf8(error.what()), true);
    }
}

} // namespace tolvex::os
