#pragma once

// The program's share dialog, in place of a system share sheet: a text and/or a file with a
// title, and the ways to pass them on: copy the text, save to a file, open the file with the
// desktop's default application, e-mail, and WhatsApp for a text.

#include <QCoroTask>
#include <QPointer>
#include "platform/ui/modal_dialog.h"

#include <QString>

class QLabel;
class QPushButton;

namespace tolvex::os {

struct ShareRequest {
    // The dialog's title and the e-mail subject.
    QString title;
    QString text;
    // An existing file to pass on; empty for a text alone.
    QString filePath = {};
    // The number (digits with the country code) whose WhatsApp chat the text goes to; empty:
    // WhatsApp asks whom to send it to.
    QString whatsAppNumber = {};
    // A report laid out in columns and rules: shown in a fixed-width font, its lines unbroken,
    // as wide as its longest line and as tall as the window allows.
    bool preformatted = false;
};

// A dialog inside the window of its context, over a dimmed backdrop.
class ShareDialog : public ui::ModalDialog {
    Q_OBJECT
public:
    ShareDialog(ShareRequest request, QWidget *context);

    // Opens the dialog over the context's window and returns at once; it deletes itself when closed.
    static ShareDialog *open(QWidget *context, ShareRequest request);

    const ShareRequest &request() const { return m_request; }
    QString statusText() const;

    // The actions of the buttons, for callers and tests.
    void copyText();
    void openFile();
    void sendEmail();
    void sendWhatsApp();
    // Asks where to save (a file dialog) and saves there.
    void chooseSaveLocation();
    // Writes the text (or copies the file) to `path`, off the window's thread; throws on failure.
    QCoro::Task<> saveTo(QString path);

    // The name offered when saving: the file's own name, or the title made safe, with ".txt".
    QString suggestedFileName() const;

private:
    static QCoro::Task<> saveAndReport(QPointer<ShareDialog> self, QString path);
    void showStatus(const QString &text, bool isError = false);

    ShareRequest m_request;
    QLabel *m_status;
};

} // namespace tolvex::os
