#pragma once

// The pieces of a browser-linked desktop sign-in: the link code the user sees on both sides,
// the device key that only this program knows, the session document and the sign-in address.

#include <QString>
#include <QUrl>

namespace tolvex::desktopLink {

// Letters and digits that cannot be mistaken for one another (no I, O, 0 or 1).
inline constexpr char kCodeAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr int kCodeLength = 8;
inline constexpr char kSessions[] = "desktop_auth_sessions";

// 8 characters, each drawn with a cryptographically secure index below 32.
QString generateLinkCode();
// A fresh secret (32 random bytes, base64url) for one link.
QString generateDeviceKey();
// What a session document keeps of its code: the function that completes a link finds the
// document by it.
QString linkCodeDigest(const QString &code);
// The session document of `code` started with `deviceKey`. Its id is bound to the key, so a
// device asking about the same code with another key (or none) finds what it finds for a code
// that was never issued.
QString sessionPath(const QString &code, const QString &deviceKey);
// The sign-in page with `code` and `auto` = "google" in its query.
QUrl signInUrl(const QString &code);
// "<system>_<milliseconds since the epoch>".
QString deviceId();
// The text with every link code masked (in session paths and in sign-in addresses): error texts
// name the session document, and the code must never reach the log.
QString withoutLinkCodes(QString text);

} // namespace tolvex::desktopLink
