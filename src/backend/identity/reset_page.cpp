#include "backend/identity/reset_page.h"

namespace tolvex::backend::resetPage {

namespace {

QByteArray page(const QString &body)
{
    const QString html = QStringLiteral(
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Reset your Tolvex password</title>"
        "<style>body{font-family:sans-serif;max-width:420px;margin:48px auto;color:#1f2937}"
        "input{display:block;width:100%;margin:8px 0 16px;padding:8px}.msg{color:#b91c1c}</style>"
        "</head><body><h1>Tolvex</h1>%1</body></html>\n");
    return html.arg(body).toUtf8();
}

} // namespace

QByteArray form(const QString &email, const QString &oobCode, const QString &message)
{
    QString body = QStringLiteral("<p>Choose a new password for %1.</p>").arg(email.toHtmlEscaped());
    if (!message.isEmpty())
        body += QStringLiteral("<p class=\"msg\">%1</p>").arg(message.toHtmlEscaped());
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
