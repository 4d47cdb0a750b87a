#include "features/notifications/services/fcm_token_service.h"

namespace tolvex {

QCoro::Task<> FCMTokenService::initAndSaveToken(QString) { co_return; }

QCoro::Task<> FCMTokenService::removeToken(QString) { co_return; }

} // namespace tolvex
