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
    // How many refreshes wait for the release.
    int waiting() const { return m_hold->waiting; }

private:
    struct Hold {
        bool released = false;
        int waiting = 0;
    };
    std::shared_ptr<Hold> m_hold = std::make_shared<Hold>();
};

} // namespace tolvex::test
