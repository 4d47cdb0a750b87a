#pragma once

class QVBoxLayout;
class QWidget;

namespace tolvex {

namespace state {
class AppScope;
}

// The strips both shells put at the top of their content, in order: the offline banner (hidden
// while online). Each takes no space while it has nothing to say.
void addShellBanners(QVBoxLayout *column, QWidget *owner, state::AppScope &scope);

} // namespace tolvex
