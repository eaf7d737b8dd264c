// SPDX-License-Identifier: MIT
#pragma once

#include "mainwindow/TForm1.h"

#include <memory>

// A new main window as the program makes it at start-up: created, known as Form1, shown.
// Check QTest::qWaitForWindowExposed on it before use.
std::unique_ptr<TForm1> OpenMainWindow();

// Destroys it and forgets Form1.
void CloseMainWindow(std::unique_ptr<TForm1> &window);
