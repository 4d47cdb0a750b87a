#include "platform/ui/steady_rows.h"

#include <QGridLayout>
#include <QString>
#include <QWidget>

namespace tolvex::ui {

void keepRoomWhenHidden(QWidget *widget)
{
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
    widget->ensurePolished();
}

QWidget *placeForTurns(QWidget *parent, const QString &objectName, std::initializer_list<QWidget *> rows)
{
    auto *place = new QWidget(parent);
    place->setObjectName(objectName);
    auto *stack = new QGridLayout(place);
    stack->setContentsMargins(0, 0, 0, 0);
    for (QWidget *row : rows) {
        stack->addWidget(row, 0, 0, Qt::AlignTop);
        keepRoomWhenHidden(row);
    }
    return place;
}

} // namespace tolvex::ui
