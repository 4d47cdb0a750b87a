/*
 * Builds the widgets that stand where console data could not be read. The code at the start of the
 * error picks the sentence, readFailure() builds the block with the raw error and a Retry button,
 * and the remaining functions wrap it as a page or put it into an existing column. No state is
 * kept here: a new read is up to the caller's retry function.
 */
#include "features/super_admin/widgets/read_failure.h"

#include "features/super_admin/widgets/admin_widgets.h"
#include "platform/docdb/docdb_error.h"
#include "platform/ui/elided_label.h"
#include "platform/ui/icons.h"
#include "shared/widgets/theme_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvex::adminUi {

namespace {

bool hasCode(const QString &error, docdb::DocDbError::Code code)
{
    // The code must open the text, brackets included: one mentioned further on does not count, and
    // the closing bracket keeps a longer code with the same beginning from matching.
    return error.startsWith(QLatin1Char('[') + docdb::DocDbError::codeName(code) + QLatin1Char(']'));
}

} // namespace

QString readFailureSentence(const QString &what, const QString &error)
{
    if (hasCode(error, docdb::DocDbError::Code::Unavailable))
        return what + QStringLiteral(" could not be read: the database cannot be reached. Tolvex reads again as soon as it answers.");
    if (hasCode(error, docdb::DocDbError::Code::PermissionDenied))
        return what + QStringLiteral(" could not be read: the database refused this account.");
    // Any other code, or none, gets no stated cause; the error's own text below the sentence
    // carries it.
    return what + QStringLiteral(" could not be read.");
}

QString unansweredSentence(const QString &what)
{
    // arg() binds to the literal alone, so a "%1" inside `what` stays as it is. The division is in
    // whole seconds: 10'000 / 1000 gives 10.
    return what + QStringLiteral(" could not be read: the database has not answered for %1 seconds. Tolvex keeps asking and "
                                 "shows the answer when it comes.")
                      .arg(kFirstAnswerWaitMs / 1000);
}

QWidget *readFailure(const QString &sentence, const QString &error, std::function<void()> retry, QWidget *parent)
{
    // The parent owns the box and the box owns all within it, so deleting the box removes the
    // button and its connection too.
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("readFailure"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(6);
    auto *line = new QHBoxLayout;
    line->setSpacing(10);
    line->addWidget(iconLabel(ui::Icon::cloudOff, colors::red(), 24, box), 0, Qt::AlignTop);
    QLabel *text = adminUi::text(sentence, 14, false, themeColors::readable(box, colors::red()), box);
    text->setObjectName(QStringLiteral("readFailureText"));
    text->setWordWrap(true);
    line->addWidget(text, 1);
    layout->addLayout(line);
    // Empty when there is no error to quote, as for a list still unanswered.
    if (!error.isEmpty()) {
        // The database's own words, for whoever looks into it, broken inside a long word where
        // the room is narrow (a side panel); one that runs past eight lines shows whole in the
        // tooltip.
        auto *detail = new ui::ElidedLabel(QStringLiteral("Error: ") + error, box);
        detail->setObjectName(QStringLiteral("readFailureDetail"));
        detail->setMaximumLines(8);
        QFont font = detail->font();
        font.setPixelSize(11);
        detail->setFont(font);
        detail->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(themeColors::css(colors::captionGrey())));
        layout->addWidget(detail);
    }
    auto *again = new QPushButton(ui::Icons::icon(ui::Icon::refresh, themeColors::readable(box, colors::blue())), QStringLiteral("Retry"), box);
    again->setObjectName(QStringLiteral("readFailureRetry"));
    again->setProperty("variant", QStringLiteral("outlined"));
    again->setCursor(Qt::PointingHandCursor);
    QObject::connect(again, &QPushButton::clicked, box, [retry = std::move(retry)] {
        // An empty function is allowed and leaves the button without effect.
        if (retry)
            retry();
    });
    layout->addWidget(again, 0, Qt::AlignLeft);
    return box;
}

QWidget *readFailureOf(const QString &what, const QString &error, std::function<void()> retry, QWidget *parent)
{
    return readFailure(readFailureSentence(what, error), error, std::move(retry), parent);
}

void showInPlace(QWidget *holder, QWidget *failure)
{
    clearLayout(holder);
    // The cast is unchecked: `holder` must already have a QVBoxLayout.
    auto *column = static_cast<QVBoxLayout *>(holder->layout());
    column->addWidget(failure);
    // The stretch takes the spare height, which keeps the block at the top.
    column->addStretch(1);
}

QWidget *readFailurePage(const QString &what, const QString &error, std::function<void()> retry, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(readFailureOf(what, error, std::move(retry), page));
    layout->addStretch(1);
    return page;
}

} // namespace tolvex::adminUi
