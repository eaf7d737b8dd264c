// SPDX-License-Identifier: MIT
#pragma once

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Controls made at run time, owned by and placed in `owner`, shown at once,
// with the toolkit's default sizes.
QPushButton *CreateButton(QWidget *owner); // 75 x 25, no caption
QLineEdit *CreateEdit(QWidget *owner); // 121 wide, as high as its font needs, empty
QLabel *CreateLabel(QWidget *owner); // empty caption: one space wide, one line of its font high

void SetLeft(QWidget *control, int left);
void SetTop(QWidget *control, int top);

// Labels and pictures paint on their parent, beneath every windowed control.
bool IsGraphicControl(const QWidget *control);
