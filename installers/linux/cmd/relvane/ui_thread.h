// The only way for background work to reach the screen: the function runs on the GTK main loop.
#pragma once
#include <functional>

void runOnUiThread(std::function<void()> fn);
