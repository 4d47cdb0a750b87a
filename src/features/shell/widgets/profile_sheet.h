#pragma once

#include "models/user_model.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace tolvex {

// The content of the phone shell's profile sheet: the owner's photo with its edit badge, the
// shop and owner names and e-mail, the rows to the settings, help and sign-out, and the footer.
// It shows the profile it was given. Choosing a row closes the sheet that holds it, then calls the
// row's action.
class ProfileSheet : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> editPhoto;
        std::function<void()> settings;
        std::function<void()> support;
        std::function<void()> logout;
        // An operator's way back into the admin console; no row without it.
        std::function<void()> adminConsole;
    };

    ProfileSheet(const std::optional<UserModel> &user, Actions actions, QWidget *parent = nullptr);

private:
    void choose(const std::function<void()> &action);
};

} // namespace tolvex
