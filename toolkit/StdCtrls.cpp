// SPDX-License-Identifier: MIT
#include "toolkit/StdCtrls.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

constexpr int buttonWidth = 75;
constexpr int buttonHeight = 25;
constexpr int editWidth = 121;

// Keeps a new graphic control above the other graphic controls but beneath
// every windowed one, as if painted on the parent's own surface.
void stackAsGraphicControl(QWidget *control)
{
    const QObjectList siblings = control->parentWidget()->children();
    for (QObject *sibling : siblings) {
        auto *widget = qobject_cast<QWidget *>(sibling);
        if (widget && widget != control && !IsGraphicControl(widget)) {
            control->stackUnder(widget);
            return;
        }
    }
}

} // namespace

bool IsGraphicControl(const QWidget *control)
{
    return qobject_cast<const QLabel *>(control) || control->inherits("TImage");
}

QPushButton *CreateButton(QWidget *owner)
{
    auto *button = new QPushButton(owner);
    button->resize(buttonWidth, buttonHeight);
    button->show();
    return button;
}

QLineEdit *CreateEdit(QWidget *owner)
{
    auto *edit = new QLineEdit(owner);
    edit->resize(editWidth, edit->sizeHint().height());
    edit->show();
    return edit;
}

QLabel *CreateLabel(QWidget *owner)
{
    auto *label = new QLabel(owner);
    // an empty caption is measured as one space, as the classic label measures it
    const QFontMetrics metrics(label->font());
    label->resize(metrics.horizontalAdvance(QLatin1Char(' ')), metrics.height());
    stackAsGraphicControl(label);
    label->show();
    return label;
}

void SetLeft(QWidget *control, int left)
{
    control->move(left, control->y());
}

void SetTop(QWidget *control, int top)
{
    control->move(control->x(), top);
}
