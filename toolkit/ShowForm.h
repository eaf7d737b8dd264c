// SPDX-License-Identifier: MIT
#pragma once

class QWidget;

// Shows form and returns once it is on screen and painted, so that slow work that follows
// does not leave the user looking at nothing. The user's clicks and keys are dropped
// meanwhile: the form may not be complete yet. Waits at most timeoutMs for the window system.
void ShowAndPaintNow(QWidget *form, int timeoutMs = 2000);
