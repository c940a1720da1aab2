#pragma once
#include "detection.h"

#include <vector>

// The numbered dialogue on the terminal, over the detected items, until the list is empty or the
// user quits, selects nothing or does not confirm.
void runCLI(std::vector<InstallItem> items);
