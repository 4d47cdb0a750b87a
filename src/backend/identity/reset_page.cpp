/*
 * Builds the HTML pages of the password-reset flow and returns them as UTF-8 bytes. The three
 * public functions each compose a fragment, and page() wraps it in the one shared document with
 * its inline style. Nothing is stored between calls. Escaping is the fragment builders' job,
 * because page() inserts what it gets unchanged.
 */
#include "backend/identity/reset_page.h"

namespace tolvex::backend::resetPage {

namespace {

// `body` must be finished HTML: it goes in unescaped, so user text has to be escaped before it
// gets here.
QByteArray page(const QString &body)
{
    // The only place marker is the %1 inside main. The CSS "100%;" survives arg() because no digit
    // follows the percent sign; a new rule with a percent sign directly before a digit would be
    // taken as a marker.
    const QString html = QStringLiteral(
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Reset your Tolvex password</title>"
        // The sign-in screens' look: a white card on a light page, the brand green, inputs that
        // keep inside the card (their padding and border count in their width).
        "<style>*{box-sizing:border-box}"
        "body{margin:0;background:#F8FAFC;color:#1E293B;font:15px/1.5 Inter,'Noto Sans',system-ui,sans-serif}"
        "main{max-width:420px;margin:48px auto;padding:32px;background:#FFFFFF;border-radius:16px;"
        "box-shadow:0 4px 24px rgba(15,23,42,.08)}"
        "h1{margin:0 0 16px;text-align:center;color:#10B981;font-size:28px}"
        "label{display:block;font-size:14px;font-weight:600;color:#475569}"
        "input{display:block;width:100%;margin:6px 0 16px;padding:12px 14px;border:1px solid #CBD5E1;"
        "border-radius:10px;font:inherit;color:inherit}"
        "input:focus{outline:2px solid #10B981;outline-offset:0;border-color:#10B981}"
        "button{width:100%;padding:12px;border:0;border-radius:10px;background:#10B981;color:#FFFFFF;"
        "font:inherit;font-weight:600;cursor:pointer}"
        "button:hover{background:#059669}button:focus-visible{outline:3px solid #1E293B;outline-offset:2px}"
        ".msg{color:#B91C1C;background:#FEF2F2;border:1px solid #FECACA;border-radius:8px;padding:8px 12px}"
        "@media (max-width:480px){main{margin:0;border-radius:0;min-height:100vh}}</style>"
        "</head><body><main><h1>Tolvex</h1>%1</main></body></html>\n");
    return html.arg(body).toUtf8();
}

} // namespace

// An empty `message` leaves out the whole message paragraph, so the first display shows no empty
// red box.
QByteArray form(const QString &email, const QString &oobCode, const QString &message)
{
    // arg() works on each literal before it is appended, so a "%1" inside the address or message
    // is never filled in later.
    QString body = QStringLiteral("<p>Choose a new password for %1.</p>").arg(email.toHtmlEscaped());
    if (!message.isEmpty())
        body += QStringLiteral("<p class=\"msg\">%1</p>").arg(message.toHtmlEscaped());
    // The hidden fields carry the mode and code back with the post. The code is escaped so that a
    // quote in it cannot end the attribute; minlength is checked by the browser only.
    body += QStringLiteral(
                "<form method=\"post\" action=\"/__/auth/action\">"
                "<input type=\"hidden\" name=\"mode\" value=\"resetPassword\">"
                "<input type=\"hidden\" name=\"oobCode\" value=\"%1\">"
                "<label>New password<input type=\"password\" name=\"newPassword\" minlength=\"6\" required></label>"
                "<label>Repeat it<input type=\"password\" name=\"confirmPassword\" minlength=\"6\" required></label>"
                "<button type=\"submit\">Save password</button></form>")
                .arg(oobCode.toHtmlEscaped());
    return page(body);
}

QByteArray done(const QString &email)
{
    return page(QStringLiteral("<p>The password of %1 has been changed. You can sign in with it now.</p>").arg(email.toHtmlEscaped()));
}

QByteArray expired()
{
    return page(QStringLiteral("<p>This link has expired or has already been used. Ask for a new reset mail in Tolvex.</p>"));
}

} // namespace tolvex::backend::resetPage
