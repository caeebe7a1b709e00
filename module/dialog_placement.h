// Where a dialog opens: centred over the window that owns it, where the user is looking, and
// never off the screen.
#pragma once

#include "platform/win_types.h"

// Moves `dialog` so that its centre is the centre of its owner (of the screen when it has no
// owner), then back inside the screen where that would put part of it off it.
void CentreOverOwner(HWND dialog);
