// BIOS update of an update run and of the -b run mode.
#pragma once

// 0 updated or nothing to update, -1 failed.
int BiosUpdate();
