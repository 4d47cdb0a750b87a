#pragma once

#include <QCoroTask>
#include <QString>

namespace tolvex {

// Push messaging is not used on the desktop: there is no push token to keep. The session calls
// these at profile load and sign-out all the same.
class FCMTokenService {
public:
    // Does nothing and completes at once.
    static QCoro::Task<> initAndSaveToken(QString userId);
    // Cancels the token refresh subscription when there is one (never on the desktop); never throws.
    static QCoro::Task<> removeToken(QString userId);
};

} // namespace tolvex
