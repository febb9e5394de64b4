// The platform library: its public operations and error codes.
#pragma once

#include "error/error.h"
#include "list/list.h"
#include "string/string.h"
#include "string/shell_arg.h"
#include "unicode/unicode.h"
#include "file/file.h"
#include "file/fixed_file.h"
#include "proc/proc.h"
#include "fs/fs.h"
#include "volume/volume.h"
#include "conf/conf.h"
#include "service/service.h"
#include "servicecfg/servicecfg.h"
#include "boot/boot.h"
#include "cksum/cksum.h"
