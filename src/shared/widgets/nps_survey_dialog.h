#pragma once

// The satisfaction survey: at most once every 90 days, an established shop owner is asked how
// likely they are to recommend the program, on a scale of 0 to 10.

#include "platform/clock/timestamp.h"
#include "platform/ui/modal_dialog.h"

#include <QCoroTask>
#include <QPointer>

#include <optional>

class QPushButton;

namespace tolvex {

namespace ui {
class ChoiceChip;
}

class NpsSurveyDialog : public ui::ModalDialog {
    Q_OBJECT
public:
    // Offers the survey over `context` when the account is at least `minAccountAgeDays` whole days
    // old and has not answered in the last `repeatAfterDays` whole days; returns once the dialog
    // has closed (or at once when it is not offered). Never throws.
    static QCoro::Task<> showIfEligible(QWidget *context, Timestamp accountCreatedAt, QString uid);

    // Whether the survey is due, from the account's creation and the last answer's time.
    static bool isEligible(Timestamp accountCreatedAt, std::optional<Timestamp> lastCompletedAt, Timestamp now);

    NpsSurveyDialog(QWidget *context, QString uid);

    std::optional<int> selectedScore() const { return m_score; }

    static constexpr int minAccountAgeDays = 7;
    static constexpr int repeatAfterDays = 90;

private:
    void select(int score, bool selected);
    void submit();
    // Stores the answer; failures go to the error log, never to the user.
    static QCoro::Task<> submitSurvey(QString uid, int score);

    QString m_uid;
    std::optional<int> m_score;
    QList<ui::ChoiceChip *> m_chips;
    QPushButton *m_submit = nullptr;
};

} // namespace tolvex
