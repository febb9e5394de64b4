/*
 * Reports that this platform always boots from the veskboot partitions.
 */
#include "boot/boot.h"

int VESKBootHasPartitions() { return 1; }
