// The platform library: its public operations and error codes.
#pragma once

#include "boot/boot.h"
#include "cksum/cksum.h"
#include "conf/conf.h"
#include "error/error.h"
#include "file/file.h"
#include "file/fixed_file.h"
#include "fs/fs.h"
#include "list/list.h"
#include "proc/proc.h"
#include "service/service.h"
#include "servicecfg/servicecfg.h"
#include "string/shell_arg.h"
#include "string/string.h"
#include "unicode/unicode.h"
#include "volume/volume.h"
