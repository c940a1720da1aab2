// What a screen shows the user doing: the first installation, or an update of an installed version.
#pragma once

enum class Operation { Installation, Update };
