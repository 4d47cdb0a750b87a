#pragma once

#include <memory>

namespace tolvex::backend {
class IdentityService;
}

namespace tolvex::test {

// Holds the identity service's token refreshes (on the secure-token host) until release(): a
// remembered session restored meanwhile stays unconfirmed, as on a slow start. Register it after
// the embedded backend, whose own handler it takes the place of; the backend's removal ends it.
class HeldRefresh {
public:
    explicit HeldRefresh(backend::IdentityService &service);
    void release();

private:
    std::shared_ptr<bool> m_released = std::make_shared<bool>(false);
};

} // namespace tolvex::test
