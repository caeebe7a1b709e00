// A failure as the user reads it: in words for the failures a user can mend himself (a full
// disk, a place he may not write to), else by its code.
#pragma once

#include "platform/win_types.h"

#include <string>

// The reason for `failure`, to go into a sentence of the string table.
std::string FailureReason(HRESULT failure);
