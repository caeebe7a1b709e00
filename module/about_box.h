// The About box: the product's name and version, shown by the About command and from the Save
// Attachments dialog.
#pragma once

#include "platform/win_types.h"
#include "resources/product_version.h"

// Shows the box owned by `ownerWindow`, with only an OK button.
void ShowAboutBox(HWND ownerWindow);
