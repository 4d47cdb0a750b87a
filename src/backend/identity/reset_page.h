#pragma once

#include <QByteArray>
#include <QString>

namespace tolvex::backend::resetPage {

// The small page a password-reset link opens: a form for the new password (with an optional
// message above it), the confirmation, and the page for a link that no longer works.
QByteArray form(const QString &email, const QString &oobCode, const QString &message = {});
QByteArray done(const QString &email);
QByteArray expired();

} // namespace tolvex::backend::resetPage
