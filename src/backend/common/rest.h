#pragma once

#include "platform/http/http_types.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tolvex::backend::rest {

// The error answer of the identity REST calls: {"error": {"code", "message", "errors"}}.
http::HttpResponse identityError(int status, const QString &message);
// The error answer of callable functions: {"error": {"status", "message"}}.
http::HttpResponse functionError(int status, const QString &statusName, const QString &message);
// A JSON body, or the fields of a form-encoded one; none when it is neither.
std::optional<QJsonObject> requestFields(const http::HttpRequest &request);
// The token of an "Authorization: Bearer ..." header; empty when there is none.
QString bearerToken(const http::HttpRequest &request);
// A plausible e-mail address (one "@", a dotted domain, no blanks), at most 254 characters.
bool isEmailAddress(const QString &email);

} // namespace tolvex::backend::rest
