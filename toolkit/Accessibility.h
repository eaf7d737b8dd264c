// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class TPicture;

// Tells assistive technologies (screen readers, over AT-SPI) what the program's own controls
// are: a picture control is an image, named by its accessible name and by nothing else.
// Once per run is enough; later calls do nothing.
void InstallAccessibleInterfaces();

// What a screen reader calls a picture: the name of the file it was read from, without its
// folder; empty for a picture the program carries (a Qt resource) or was given from memory.
QString PictureAccessibleName(const TPicture &picture);
