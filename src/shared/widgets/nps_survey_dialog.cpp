/*
 * Decides whether the survey is due, shows it and stores the answer. The time of the last answer
 * lives in one document per user: showIfEligible reads it and submitSurvey writes it, so a stored
 * answer is what silences the next offer. Inside the dialog, the chips report to select(), which
 * keeps at most one score and enables "Submit" accordingly. Storing runs on its own after the
 * dialog has closed, and failures to read or write end in the log.
 */
#include "shared/widgets/nps_survey_dialog.h"

#include "core/design/app_colors.h"
#include "core/services/error_logging_service.h"
#include "core/services/service_scope.h"
#include "core/services/telemetry_context.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/log/debug_log.h"
#include "platform/ui/chips.h"
#include "shared/widgets/theme_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvex {

namespace npsSurvey {

// 86,400,000,000 microseconds. The LL suffix makes the product 64-bit; it would overflow a 32-bit
// int.
constexpr std::int64_t kDayMicros = 24LL * 3600 * 1000 * 1000;

// The division drops the fraction, so 6 days and 23 hours count as 6. If `to` lies before `from`,
// the result is zero or negative, which isEligible treats as too recent.
std::int64_t wholeDaysBetween(Timestamp from, Timestamp to) { return (to.micros() - from.micros()) / kDayMicros; }

// Reading and writing both take the path from here, so they cannot drift apart.
docdb::DocumentRef surveyDocument(const QString &uid)
{
    return scopeDatabase().doc(QStringLiteral("users/%1/surveys/nps").arg(uid));
}

// A flow-layout stand-in: the eleven chips in rows of at most six, 4 px apart.
QWidget *chipRows(QWidget *parent, QList<ui::ChoiceChip *> &chips)
{
    auto *rows = new QWidget(parent);
    auto *column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QHBoxLayout *row = nullptr;
    for (int score = 0; score <= 10; ++score) {
        // A new row starts at scores 0 and 6, giving 0 to 5 and 6 to 10. The stretch closes the
        // row before it, so its chips stay packed to the left.
        if (score % 6 == 0) {
            if (row)
                row->addStretch(1);
            row = new QHBoxLayout;
            row->setSpacing(4);
            column->addLayout(row);
        }
        auto *chip = new ui::ChoiceChip(QString::number(score), rows);
        chip->setObjectName(QStringLiteral("npsScore%1").arg(score));
        chip->setCheckable(true);
        // The style sheet's 17 px radius is half of this height, which gives the chips fully round
        // ends; change the two together.
        chip->setFixedSize(44, 34);
        row->addWidget(chip);
        // Appended in ascending order, so a chip's index equals its score. The constructor and
        // select() both rely on that.
        chips << chip;
    }
    row->addStretch(1);
    // The chips take the dialog's surface and words, in the dark theme too.
    rows->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %2; border-radius: 17px; background: %3; color: %4; }"
                                       "QPushButton:hover { border-color: %1; }"
                                       "QPushButton:checked { background: %1; border-color: %1; color: white;"
                                       " font-weight: 600; }")
                            .arg(themeColors::fillForWhite(AppColors::primary).name(), themeColors::css(themeColors::divider(parent)),
                                 themeColors::css(themeColors::card(parent)), themeColors::css(themeColors::onSurface(parent))));
    return rows;
}

} // namespace npsSurvey

using namespace npsSurvey;

// Both limits are inclusive and count whole days. An account aged 7 days qualifies and one aged 6
// days 23 hours does not; an answer 89 days old blocks the survey and one 90 days old no longer
// does. With no earlier answer, the account's age alone decides.
bool NpsSurveyDialog::isEligible(Timestamp accountCreatedAt, std::optional<Timestamp> lastCompletedAt, Timestamp now)
{
    if (wholeDaysBetween(accountCreatedAt, now) < minAccountAgeDays)
        return false;
    return !lastCompletedAt || wholeDaysBetween(*lastCompletedAt, now) >= repeatAfterDays;
}

QCoro::Task<> NpsSurveyDialog::showIfEligible(QWidget *context, Timestamp accountCreatedAt, QString uid)
{
    QPointer<QWidget> screen(context);
    const Timestamp now = Clock::now();
    // Tests the age alone first, which spares accounts that are too young a database read.
    if (!isEligible(accountCreatedAt, std::nullopt, now))
        co_return;
    try {
        const docdb::DocumentRef ref = surveyDocument(uid);
        const docdb::DocumentSnapshot answer = co_await ref.get();
        // Anything other than a timestamp counts as never having answered.
        const docdb::Value last = answer.get(QStringLiteral("lastCompletedAt"));
        const std::optional<Timestamp> lastCompletedAt =
            last.isTimestamp() ? std::optional(last.toTimestamp()) : std::nullopt;
        if (!isEligible(accountCreatedAt, lastCompletedAt, Clock::now()))
            co_return;
    } catch (const std::exception &e) {
        debugLog::warning({}, QStringLiteral("NPS: eligibility check failed: ") + async::errorText(e));
        docdb::Map context{{QStringLiteral("context"), QStringLiteral("NPS eligibility check")}};
        // C++ does not allow co_await inside a catch handler, so the log entry is started here
        // without being waited for.
        async::fireAndForget(ErrorLoggingService::logError(LoggedError(e), std::move(context), ErrorSeverity::warning));
        co_return;
    }
    // The read may have taken a while. If the screen has since been destroyed or hidden, the
    // survey is dropped for this time.
    if (!screen || !screen->isVisible())
        co_return;
    // The dialog goes with its screen, which may go while it is open.
    QPointer<NpsSurveyDialog> dialog = new NpsSurveyDialog(screen, uid);
    dialog->open();
    // The result is ignored: submit() has already started storing the answer by the time the
    // dialog closes.
    co_await ui::dialogResult(dialog.data());
    if (dialog)
        dialog->deleteLater();
}

NpsSurveyDialog::NpsSurveyDialog(QWidget *context, QString uid) : ui::ModalDialog(context), m_uid(std::move(uid))
{
    setObjectName(QStringLiteral("npsSurveyDialog"));
    auto *layout = new QVBoxLayout(panel());
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(14);

    auto *title = new QLabel(QStringLiteral("How likely are you to recommend us?"), panel());
    title->setObjectName(QStringLiteral("npsTitle"));
    title->setWordWrap(true);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPixelSize(18);
    title->setFont(bold);
    layout->addWidget(title);

    auto *question = new QLabel(
        QStringLiteral("On a scale of 0-10, how likely are you to recommend Tolvex to a friend or colleague?"), panel());
    question->setObjectName(QStringLiteral("npsQuestion"));
    question->setWordWrap(true);
    layout->addWidget(question);
    layout->addWidget(chipRows(panel(), m_chips));
    for (ui::ChoiceChip *chip : m_chips) {
        const int score = m_chips.indexOf(chip);
        // `toggled` reports unchecking as well as checking, so clicking the chosen chip again
        // withdraws the score.
        connect(chip, &QPushButton::toggled, this, [this, score](bool on) { select(score, on); });
    }

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *skip = new QPushButton(QStringLiteral("Skip"), panel());
    skip->setObjectName(QStringLiteral("npsSkip"));
    skip->setProperty("variant", QStringLiteral("text"));
    m_submit = new QPushButton(QStringLiteral("Submit"), panel());
    m_submit->setObjectName(QStringLiteral("npsSubmit"));
    m_submit->setEnabled(false);
    m_submit->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px;"
                                           " padding: 8px 18px; font-weight: 600; }"
                                           "QPushButton:disabled { background: #BDBDBD; }")
                                .arg(themeColors::fillForWhite(AppColors::primary).name()));
    // Skipping stores nothing, so the survey remains due and the next call of showIfEligible can
    // offer it again.
    connect(skip, &QPushButton::clicked, this, &NpsSurveyDialog::reject);
    connect(m_submit, &QPushButton::clicked, this, &NpsSurveyDialog::submit);
    buttons->addWidget(skip);
    buttons->addWidget(m_submit);
    layout->addLayout(buttons);

    // Starts from the options already in force and changes just the width. The `this->` is needed
    // because the new variable hides the method of the same name in its own initialiser.
    ui::DialogOptions options = this->options();
    options.maxWidth = 460;
    setOptions(options);
}

// Makes the checkable chips act as a single choice. With 7 chosen, a click on 9 stores 9 and then
// unchecks 7 with its signals blocked, so select() is not entered again for 7. Unchecking clears
// the score only if that chip still holds it, and "Submit" is enabled just while a score exists.
void NpsSurveyDialog::select(int score, bool selected)
{
    if (selected) {
        m_score = score;
        for (ui::ChoiceChip *chip : m_chips) {
            if (chip != m_chips.at(score) && chip->isChecked()) {
                const QSignalBlocker quiet(chip);
                chip->setChecked(false);
            }
        }
    } else if (m_score == score) {
        m_score.reset();
    }
    m_submit->setEnabled(m_score.has_value());
}

void NpsSurveyDialog::submit()
{
    if (!m_score)
        return;
    // Started before accept(), which leads to the dialog's deletion. submitSurvey is static and
    // takes copies of the user id and the score, so it can finish without the dialog.
    async::fireAndForget(submitSurvey(m_uid, *m_score), QStringLiteral("NPS survey submission"));
    accept();
}

QCoro::Task<> NpsSurveyDialog::submitSurvey(QString uid, int score)
{
    try {
        const docdb::DocumentRef ref = surveyDocument(uid);
        // The score and its time go out in one write, so neither is stored without the other. The
        // time is a server timestamp rather than this computer's clock, and is what showIfEligible
        // later reads back.
        docdb::Map answer{{QStringLiteral("score"), score}, {QStringLiteral("lastCompletedAt"), docdb::Value::serverTimestamp()}};
        const docdb::SetOptions merge{true};
        co_await ref.set(std::move(answer), merge);
    } catch (const std::exception &e) {
        debugLog::warning({}, QStringLiteral("NPS: survey submission failed: ") + async::errorText(e));
        docdb::Map context{{QStringLiteral("context"), QStringLiteral("NPS survey submission")},
                           {QStringLiteral("score"), score}};
        // The score goes into the log entry's context, as the dialog that held it may be gone by
        // now.
        async::fireAndForget(ErrorLoggingService::logError(LoggedError(e), std::move(context), ErrorSeverity::warning));
    }
}

} // namespace tolvex
