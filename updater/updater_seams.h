// The hook runner and the VM cluster operations that the driver calls now
// live in their own modules; this header only brings their declarations in.
#pragma once

#include "ccc/ccc.h"
#include "hooks/updater_hook.h"
