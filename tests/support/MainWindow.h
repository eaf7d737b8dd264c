// SPDX-License-Identifier: MIT
#pragma once

#include "mainwindow/TForm1.h"

#include <QStringList>

#include <memory>

// A new main window as the program makes it at start-up: created, known as Form1, shown;
// startPath as the command line's folder or photo. Check QTest::qWaitForWindowExposed on it
// before use.
std::unique_ptr<TForm1> OpenMainWindow(const QString &startPath = QString());

// Destroys it and forgets Form1.
void CloseMainWindow(std::unique_ptr<TForm1> &window);

// The captions of a list's rows, top to bottom.
QStringList RowCaptions(TListView *list);
// The caption of its selected row; a null string when none is selected.
QString SelectedCaption(TListView *list);
